// Brush construction from map brushes, contents from texture names, and hull
// expansion with bevel planes.
#pragma once

#include "compiler/records.h"

// The working lists of one brush (its planes with the bevels of hull
// expansion, the corners and the edges of the grown brush) grow as needed.
// The sides of one map brush: as many as the plane table has planes; a brush
// with more sides is refused ("BuildBrush: numbrushfaces == MAX_BRUSH_SIDES").
inline constexpr int MAX_BRUSH_SIDES = MAX_MAP_PLANES;

// The brushes of entity for hull.
BrushSet *Brush_LoadEntity(Entity *entity, int hull);
// A convex brush for hull, or nullptr when the brush is dropped.
Brush *BuildBrush(MapBrush *mapbrush, int hull);
// Fatal on a malformed face; warns on a point off its plane.
void CheckFace(Face *face);
