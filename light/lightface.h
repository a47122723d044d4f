// Point and area light sampling and the storing of light maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "light/entities.h"
#include "light/frame.h"

// Adds light L to one style slot of the lit face (fall-off with the distance
// by the light's falloff kind, linear by default; incidence weight; optional
// spot cone). Takes the slot only when some sample rose above 1.
void AddPointLight(const LightEntity &light, FaceLightInfo &lit);
// Raises the style-0 samples of the lit face to the brightest single
// contribution of the emitter's sample points (moved one unit behind the
// emitting face); counts every contribution above 1 in area_pixel_count.
void AddAreaLight(const FaceLightInfo &emitter, float intensity, FaceLightInfo &lit);
// Lights face face_number: its styles, light_offset and lighting bytes.
void LightFace(int face_number);
// Slot for style in info (new or existing), or -1 when no slot is left.
int StyleSlot(FaceLightInfo &info, int style, bool *is_new);
// Position of a reserved block of count bytes in bsp.lightdata; the 0 to 3
// bytes skipped to align the block on 4 are set to zero.
int GetFileSpace(int count);
// Makes the whole lighting table the free space (fill position at 0) and
// starts a new lighting run: the emitter frames kept from the previous run
// are forgotten.
void ResetLightingSpace();
// Bytes used so far (fill position minus start).
int LightingSpaceUsed();
// Step 10 of LightFace: the maps of the map_count used slots as bytes, slot
// after slot, each (grid_size[s] + 1) x (grid_size[t] + 1) bytes, into dest;
// each byte is the sample (with extra sampling the mean of four) times
// range_factor, clipped at 255 and cut toward zero. Fatal "light < 0" for a
// negative or not-a-number value, "Wrote empty lightmap" for a used slot
// without a style.
void ConvertLightMaps(const FaceLightInfo &info, uint8_t *dest);

// ---- The two halves of LightFace, for parallel workers -------------------
// LightFace = ComputeFaceLight + StoreFaceLight. The first touches no shared
// output (it only adds to the statistics) and may run for several faces at
// once; the second reserves lighting space and must run in face order.

// What a lit face hands to the store: its styles and its converted maps.
struct FaceLightResult {
  int face_number = -1;
  int map_count = 0;  // 0: no light map (special face or no light)
  int size = 0;       // bytes of one map
  int map_styles[MAX_FACE_STYLES] = {NO_LIGHT_STYLE, NO_LIGHT_STYLE, NO_LIGHT_STYLE,
                                     NO_LIGHT_STYLE};
  std::vector<uint8_t> bytes;  // map_count * size bytes, slot after slot
  std::string messages;        // warnings of the face, printed when it is stored
};

// Steps 2 to 6 of LightFace and the conversion of the maps to bytes, into
// result. info is the caller's work record (large; reused between faces).
void ComputeFaceLight(int face_number, FaceLightInfo &info, FaceLightResult &result);
// Sets the face's styles and light_offset from result and copies its bytes
// into a block reserved by GetFileSpace.
void StoreFaceLight(const FaceLightResult &result);
