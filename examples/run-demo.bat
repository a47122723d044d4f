@echo off
rem Builds the example game tree with the Windows programs: writes its
rem texture archive with wadtool, then compiles every example map with
rem kilnar, fills its visibility data with scryer and lights it with glowen.
rem Run it from the folder of the programs (the unpacked zip):
rem   run-demo.bat
rem The compiled maps end up in examples\morva\base\maps\.
setlocal
set here=%~dp0
set game=%here%examples\morva\base
if not exist "%game%\gfx" mkdir "%game%\gfx"
"%here%wadtool.exe" "%game%\gfx\base.wad" brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 metal1:32x32 door1:64x128 *water1:64x64 *lava1:64x64 *slime1:64x64 sky1:128x64 +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16 || goto failed
for %%m in ("%game%\maps\*.map") do (
  echo ==== %%~nm: kilnar
  "%here%kilnar.exe" "%%~fm" || goto failed
  echo ==== %%~nm: scryer
  "%here%scryer.exe" "%%~dpnm.bsp" || goto failed
  echo ==== %%~nm: glowen
  "%here%glowen.exe" "%%~dpnm.bsp" || goto failed
)
echo run-demo: all maps built in %game%\maps
exit /b 0
:failed
echo run-demo: a program failed
exit /b 1
