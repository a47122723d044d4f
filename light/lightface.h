// Point and area light sampling and the storing of light maps.
#pragma once

#include "light/entities.h"
#include "light/frame.h"

void AddPointLight(const LightEntity &light, FaceLightInfo &lit);
void AddAreaLight(const FaceLightInfo &emitter, float intensity, FaceLightInfo &lit);
// Lights face face_number: its styles, light_offset and lighting bytes.
void LightFace(int face_number);
// Slot for style in info (new or existing), or -1 when no slot is left.
int StyleSlot(FaceLightInfo &info, int style, bool *is_new);
// Position of a reserved block of count bytes in bsp.lightdata.
int GetFileSpace(int count);
// Makes the whole lighting table the free space (fill position at 0).
void ResetLightingSpace();
// Bytes used so far (fill position minus start).
int LightingSpaceUsed();
