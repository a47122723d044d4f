@echo off
rem Builds the example game tree with the Windows programs: writes its
rem texture archive with wadtool, then compiles every example map with
rem kilnar, fills its visibility data with scryer and lights it with glowen.
rem Run it from anywhere; it works in the folder it lies in (the unpacked
rem zip), and the compiled maps end up in examples\morva\base\maps\.
setlocal
set here=%~dp0
set game=%here%examples\morva\base
if not exist "%game%\gfx" mkdir "%game%\gfx"
cd /d "%game%\gfx"
"%here%wadtool.exe" "%game%\gfx\base.wad" brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 metal1:32x32 door1:64x128 *water1:64x64 *lava1:64x64 *slime1:64x64 sky1:128x64 +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16
if errorlevel 1 goto failed
cd /d "%game%\maps"
for %%m in (*.map) do (
  echo ==== %%~nm: kilnar
  "%here%kilnar.exe" "%%~fm"
  if errorlevel 1 goto failed
  echo ==== %%~nm: scryer
  "%here%scryer.exe" "%%~dpnm.bsp"
  if errorlevel 1 goto failed
  echo ==== %%~nm: glowen
  "%here%glowen.exe" "%%~dpnm.bsp"
  if errorlevel 1 goto failed
)
echo run-demo: all maps built in %game%\maps
exit /b 0
:failed
echo run-demo: a program failed
exit /b 1
