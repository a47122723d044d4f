// Brush construction from map brushes, contents from texture names, and hull
// expansion with bevel planes.
#pragma once

#include "compiler/records.h"

// Per-brush limits of the working lists.
inline constexpr int MAX_FACES = 16;
inline constexpr int MAX_HULL_POINTS = 32;
inline constexpr int MAX_HULL_EDGES = 64;
// Room of the working plane list: a map brush's sides are copied into it
// whole, so it holds as many sides as the plane table has planes; a brush
// with more sides is refused ("BuildBrush: numbrushfaces == MAX_BRUSH_SIDES").
inline constexpr int MAX_BRUSH_SIDES = MAX_MAP_PLANES;

// The brushes of entity for hull; the set also becomes run.cur_brushset.
BrushSet *Brush_LoadEntity(Entity *entity, int hull);
// A convex brush for hull, or nullptr when the brush is dropped.
Brush *BuildBrush(MapBrush *mapbrush, int hull);
// Fatal on a malformed face; warns on a point off its plane.
void CheckFace(Face *face);
