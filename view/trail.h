// The leak trail: a text file of points, drawn over the picture as a line.
#pragma once

#include <string>
#include <vector>

#include "view/camera.h"
#include "view/render.h"

// Colour of the leak trail.
inline constexpr Rgb TRAIL_COLOUR = {255, 40, 40};

// Reads a point file: one "x y z" point per line; blank lines are skipped.
// Fatal when a line holds anything else.
std::vector<DVec3> LoadPointFile(const char *name);

// Draws the points as one connected line over the picture, without depth
// test, so that the trail shows through the walls it passes.
void DrawTrail(const Camera &camera, const std::vector<DVec3> &points, Picture &picture);
