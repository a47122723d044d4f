/*
 * Turns the loaded BSP tables into a list of faces and rasterises them into a picture with a depth
 * buffer. BuildViewFaces checks the table indices, copies geometry and summed light, and leaves
 * each texture pointing into the loaded textures lump, so that lump must stay in place while the
 * faces are used. DrawFaces needs no sorting, since a depth test at each pixel decides which face
 * is in front. A covered pixel's ray is met with the face plane, and the world point found there
 * gives the texture coordinates that ShadeFace turns into a colour. The view palette has to be set
 * before drawing, as it is read for each textured pixel.
 */
#include "view/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/bspfile.h"
#include "common/cmdlib.h"
#include "view/palette.h"

// Depth starts at infinity so that the first face to reach a pixel passes the depth test; a pixel
// that no face reaches keeps BACKGROUND. The casts to size_t come before the products, which are
// then not formed in int.
Picture::Picture(int w, int h)
    : width(w),
      height(h),
      rgb((size_t)w * h * 3),
      depth((size_t)w * h, std::numeric_limits<float>::infinity()) {
  for (size_t i = 0; i < (size_t)w * h; i++) {
    rgb[i * 3] = BACKGROUND.r;
    rgb[i * 3 + 1] = BACKGROUND.g;
    rgb[i * 3 + 2] = BACKGROUND.b;
  }
}

// Pixels lie row by row from the top, three bytes each with no padding, the layout WritePng passes
// on with a stride of width * 3. Neither At nor Set checks x and y; the caller keeps them inside
// the picture.
Rgb Picture::At(int x, int y) const {
  const size_t i = ((size_t)y * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Picture::Set(int x, int y, Rgb c) {
  const size_t i = ((size_t)y * width + x) * 3;
  rgb[i] = c.r;
  rgb[i + 1] = c.g;
  rgb[i + 2] = c.b;
}

namespace {

// Largest light-map grid position (in samples) that the viewer accepts.
constexpr double LIGHTMAP_FAR = 1e8;

// Number of texture records in the textures lump (0 when it is empty).
int TextureCount() {
  if (bsp.texdatasize == 0) return 0;
  if (bsp.texdatasize < 4) FatalError("textures lump of %i bytes is too short", bsp.texdatasize);
  int32_t count;
  memcpy(&count, bsp.texdata, 4);
  // The lump begins with the count, followed by one 4-byte offset per texture, so 16 bytes hold at
  // most 3 offsets. The product is formed in 64 bits because a corrupt count could overflow an
  // int.
  if (count < 0 || (int64_t)count * 4 + 4 > bsp.texdatasize)
    FatalError("textures lump of %i bytes cannot hold %i texture offsets", bsp.texdatasize, count);
  return count;
}

// Texture record of texinfo ti: its image and name. A texture that was not
// found when the map was compiled (offset -1) gives no image.
void FindTexture(int ti, int texture_count, TextureImage &image, std::string &name) {
  if (bsp.texdatasize == 0) return;
  const int index = bsp.texinfo[ti].texture_index;
  if (index < 0 || index >= texture_count)
    FatalError("texinfo %i: texture %i outside the %i textures", ti, index, texture_count);
  int32_t offset;
  memcpy(&offset, bsp.texdata + 4 + 4 * (size_t)index, 4);
  // Image and name are left as the caller set them, and the face is still built.
  if (offset == -1) return;
  if (offset < 0 || (int64_t)offset + (int64_t)sizeof(BspMipTex) > bsp.texdatasize)
    FatalError("texture %i: record at %i outside the %i-byte textures lump", index, offset,
               bsp.texdatasize);
  BspMipTex head;
  memcpy(&head, bsp.texdata + offset, sizeof head);
  const uint32_t width = (uint32_t)LeLong((int32_t)head.width);
  const uint32_t height = (uint32_t)LeLong((int32_t)head.height);
  const uint32_t first = (uint32_t)LeLong((int32_t)head.offsets[0]);
  // This sum cannot wrap: the largest 32-bit width times height is 2^64 - 2^33 + 1, and offset and
  // first together add less than 2^33 - 1. The comparison with the lump size therefore holds for
  // any header values.
  const uint64_t end = (uint64_t)offset + first + (uint64_t)width * height;
  if (width == 0 || height == 0 || end > (uint64_t)bsp.texdatasize)
    FatalError("texture %i: image of %ux%u texels at %u outside the %i-byte textures lump", index,
               width, height, first, bsp.texdatasize);
  image.width = (int)width;
  image.height = (int)height;
  image.texels = bsp.texdata + offset + first;
  // The name may fill its whole field without a terminating zero, hence the bounded length.
  name.assign(head.name, strnlen(head.name, sizeof head.name));
}

// Vertex position of surfedge entry se of face f.
DVec3 FaceVertex(int f, int se) {
  const int32_t e = bsp.surfedges[se];
  // The smallest int32_t is refused first because negating it would overflow.
  if (e == std::numeric_limits<int32_t>::min() || (e < 0 ? -e : e) >= bsp.numedges)
    FatalError("face %i: edge %i outside the %i edges", f, e, bsp.numedges);
  // The sign of a surfedge tells which way the edge is walked: 7 starts at vertices[0] of edge 7,
  // and -7 starts at vertices[1] of the same edge.
  const int v = e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1];
  if (v >= bsp.numvertexes)
    FatalError("face %i: vertex %i outside the %i vertexes", f, v, bsp.numvertexes);
  const Vector3 &p = bsp.vertexes[v].point;
  return {p[0], p[1], p[2]};
}

// Light-map grid of the face in texture space, with the extents rounded to
// whole samples exactly as the lighting tool measures them, so that the
// stored maps are read with the size they were written with.
void MeasureGrid(const BspFace &face, const BspTexInfo &tex, int f, ViewFace &out) {
  float lo[2] = {LIGHTMAP_COORD_MIN_START, LIGHTMAP_COORD_MIN_START},
        hi[2] = {LIGHTMAP_COORD_MAX_START, LIGHTMAP_COORD_MAX_START};
  for (int i = 0; i < face.edge_count; i++) {
    // The indices are used unchecked here because BuildViewFaces has already passed the same
    // surfedges through FaceVertex.
    const int se = face.first_edge + i;
    const int32_t e = bsp.surfedges[se];
    const Vector3 &p =
        bsp.vertexes[e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1]].point;
    for (int axis = 0; axis < 2; axis++) {
      const float *vec = axis == 0 ? tex.s_vector : tex.t_vector;
      // The sum is formed in double and rounded to float once. Other rounding could push a
      // coordinate across a multiple of 16 and change the grid size, after which the stored
      // samples would be read with the wrong row length.
      const float value =
          (float)((double)p[0] * vec[0] + (double)p[1] * vec[1] + (double)p[2] * vec[2] + vec[3]);
      if (value < lo[axis]) lo[axis] = value;
      if (value > hi[axis]) hi[axis] = value;
    }
  }
  int size[2];
  for (int axis = 0; axis < 2; axis++) {
    // Samples lie 16 texture units apart. Coordinates from 10 to 100 give mn 0 and mx 7, which is
    // 7 steps and so 8 samples across.
    const double mn = floor(lo[axis] * 0.0625), mx = ceil(hi[axis] * 0.0625);
    // Also catches vertices that are not numbers (no extent at all) and
    // coordinates too far out to be kept as whole sample numbers.
    if (!(mx - mn >= 0 && mx - mn <= MAX_LIGHTMAP_EXTENT && fabs(mn) <= LIGHTMAP_FAR))
      FatalError("face %i: light map extents beyond %i samples", f, MAX_LIGHTMAP_EXTENT + 1);
    out.grid_min[axis] = (int)mn;
    size[axis] = (int)(mx - mn);
  }
  out.grid_w = size[0] + 1;
  out.grid_h = size[1] + 1;
}

// Reads the face's light maps from the lighting lump and keeps the sum of the
// chosen styles. The used slots are those before the first free one.
void ReadLightMaps(const BspFace &face, const BspTexInfo &tex, int f, StyleChoice styles,
                   ViewFace &out) {
  if (face.light_offset == -1) return;
  int maps = 0;
  while (maps < MAX_FACE_STYLES && face.styles[maps] != NO_LIGHT_STYLE) maps++;
  if (maps == 0) return;
  if (face.light_offset < 0)
    FatalError("face %i: light offset %i outside the lighting lump", f, face.light_offset);
  MeasureGrid(face, tex, f, out);
  const int64_t size = (int64_t)out.grid_w * out.grid_h;
  if ((int64_t)face.light_offset + size * maps > bsp.lightdatasize)
    FatalError("face %i: %i light maps of %i bytes at %i outside the %i bytes of lighting", f, maps,
               (int)size, face.light_offset, bsp.lightdatasize);
  // Set even if the style filter below skips each map. Such a face has all-zero light and comes
  // out black, whereas an unlit face is drawn at its plain colour.
  out.lit = true;
  std::vector<int> sum((size_t)size, 0);
  for (int k = 0; k < maps; k++) {
    if (styles == StyleChoice::SteadyOnly && face.styles[k] != 0) continue;
    // The maps follow one another in slot order, so the address depends on k itself and a skipped
    // style still takes up its size bytes.
    const uint8_t *map = bsp.lightdata + face.light_offset + size * k;
    for (int64_t i = 0; i < size; i++) sum[i] += map[i];
  }
  out.light.resize((size_t)size);
  // The cap comes after all styles are added, which is why the sums are kept in int: 200 and 100
  // make 300 and are stored as 255.
  for (int64_t i = 0; i < size; i++) out.light[i] = (uint8_t)std::min(sum[i], 255);
}

}  // namespace

std::vector<ViewFace> BuildViewFaces(StyleChoice styles) {
  const int texture_count = TextureCount();
  std::vector<ViewFace> faces;
  // Marks faces already taken, so that a face lying in the ranges of two models is built once.
  std::vector<bool> built(bsp.numfaces, false);
  for (int m = 0; m < bsp.nummodels; m++) {
    const BspModel &model = bsp.models[m];
    if (model.first_face < 0 || model.face_count < 0 ||
        (int64_t)model.first_face + model.face_count > bsp.numfaces)
      FatalError("model %i: %i faces from %i outside the %i faces", m, model.face_count,
                 model.first_face, bsp.numfaces);
    for (int f = model.first_face; f < model.first_face + model.face_count; f++) {
      if (built[f]) continue;
      built[f] = true;
      const BspFace &face = bsp.faces[f];
      // These checks must come before the tables are indexed below; FindTexture and ReadLightMaps
      // rely on them for the texinfo and surfedge numbers.
      if (face.plane_index < 0 || face.plane_index >= bsp.numplanes)
        FatalError("face %i: plane %i outside the %i planes", f, face.plane_index, bsp.numplanes);
      if (face.texinfo_index < 0 || face.texinfo_index >= bsp.numtexinfo)
        FatalError("face %i: texinfo %i outside the %i texinfo", f, face.texinfo_index,
                   bsp.numtexinfo);
      if (face.edge_count < 3) FatalError("face %i has %i edges", f, face.edge_count);
      if (face.first_edge < 0 || (int64_t)face.first_edge + face.edge_count > bsp.numsurfedges)
        FatalError("face %i: %i surfedges from %i outside the %i surfedges", f, face.edge_count,
                   face.first_edge, bsp.numsurfedges);
      ViewFace v;
      v.face_number = f;
      for (int i = 0; i < face.edge_count; i++)
        v.points.push_back(FaceVertex(f, face.first_edge + i));
      const BspPlane &plane = bsp.planes[face.plane_index];
      v.normal = {plane.normal[0], plane.normal[1], plane.normal[2]};
      v.distance = plane.distance;
      // A face on the back of its plane needs normal and distance negated together, which
      // describes the same plane facing the other way: (0,0,1) at 64 becomes (0,0,-1) at -64, and
      // a point with z 64 satisfies both. DrawFace relies on the normal pointing to the visible
      // side.
      if (face.side) {
        v.normal = v.normal * -1.0;
        v.distance = -v.distance;
      }
      const BspTexInfo &tex = bsp.texinfo[face.texinfo_index];
      for (int i = 0; i < 4; i++) {
        v.s_axis[i] = tex.s_vector[i];
        v.t_axis[i] = tex.t_vector[i];
      }
      std::string name;
      FindTexture(face.texinfo_index, texture_count, v.texture, name);
      // Special faces get a flat tint and skip ReadLightMaps, so the limit on light-map extents
      // does not apply to them.
      if (tex.flags & TEXFLAG_SPECIAL) {
        v.special = true;
        v.sky = CaseEqualN(name.c_str(), "sky", 3) == 0;
        v.tint = v.sky ? SKY_TINT : LIQUID_TINT;
      } else {
        ReadLightMaps(face, tex, f, styles, v);
      }
      faces.push_back(std::move(v));
    }
  }
  return faces;
}

// Blends the four samples around (s, t) by distance: with grid_min 0, a position of 2.25 steps
// takes 75% of column 2 and 25% of column 3. Positions outside the grid are held at its border.
// The face must be lit, since the light array is filled just for those.
double SampleLight(const ViewFace &face, double s, double t) {
  double u = s / LIGHTMAP_STEP - face.grid_min[0];
  double w = t / LIGHTMAP_STEP - face.grid_min[1];
  u = std::clamp(u, 0.0, (double)(face.grid_w - 1));
  w = std::clamp(w, 0.0, (double)(face.grid_h - 1));
  // std::clamp lets a NaN through, and converting one to int is undefined, so it is replaced
  // before the casts.
  if (!std::isfinite(u)) u = 0;
  if (!std::isfinite(w)) w = 0;
  const int u0 = (int)u, w0 = (int)w;
  // On the last column or row the neighbour is the sample itself, which keeps the index inside the
  // map; the weight fu or fw is 0 there anyway.
  const int u1 = std::min(u0 + 1, face.grid_w - 1), w1 = std::min(w0 + 1, face.grid_h - 1);
  const double fu = u - u0, fw = w - w0;
  auto at = [&](int a, int b) { return (double)face.light[(size_t)b * face.grid_w + a]; };
  return (at(u0, w0) * (1 - fu) + at(u1, w0) * fu) * (1 - fw) +
         (at(u0, w1) * (1 - fu) + at(u1, w1) * fu) * fw;
}

Rgb ShadeFace(const ViewFace &face, double s, double t) {
  if (face.special) return face.tint;
  Rgb base = {UNLIT_GREY, UNLIT_GREY, UNLIT_GREY};
  if (face.texture.texels) {
    // Texture images repeat; wrap the texel coordinates into the image.
    double x = fmod(floor(s), face.texture.width), y = fmod(floor(t), face.texture.height);
    if (!std::isfinite(x)) x = 0;
    if (!std::isfinite(y)) y = 0;
    // fmod keeps the sign of its first argument: in an image 64 wide, s = -3 gives -3 and becomes
    // texel 61.
    if (x < 0) x += face.texture.width;
    if (y < 0) y += face.texture.height;
    base = ViewPalette().colours[face.texture.texels[(size_t)y * face.texture.width + (size_t)x]];
  }
  if (!face.lit) return base;
  // The light scales each channel of the texel's colour alike.
  const double light = SampleLight(face, s, t);
  // Light equal to LIGHT_UNIT leaves the channel as it is, and stronger light brightens it up to
  // the cap of 255. Adding 0.5 makes the cast round to nearest.
  auto scale = [light](uint8_t c) {
    return (uint8_t)std::clamp(c * light / LIGHT_UNIT + 0.5, 0.0, 255.0);
  };
  return {scale(base.r), scale(base.g), scale(base.b)};
}

namespace {

// Cuts a camera-space polygon to the part at or beyond the near plane.
std::vector<DVec3> ClipToNear(const std::vector<DVec3> &in) {
  // Walks the edges in order, keeping each corner that is far enough away and adding a point where
  // an edge crosses the plane. This must happen before projection, which divides by z.
  std::vector<DVec3> out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; i++) {
    const DVec3 &a = in[i], &b = in[(i + 1) % n];
    const bool a_in = a.z >= VIEW_NEAR_DISTANCE, b_in = b.z >= VIEW_NEAR_DISTANCE;
    if (a_in) out.push_back(a);
    if (a_in != b_in) {
      // Exactly one end is inside here, so the divisor is not zero. With the plane at 0.5, an edge
      // from z 0 to z 2 gives k = 0.25 and a new point at z 0.5.
      const double k = (VIEW_NEAR_DISTANCE - a.z) / (b.z - a.z);
      out.push_back(a + (b - a) * k);
    }
  }
  return out;
}

// Draws one face; returns true when it covered a pixel.
bool DrawFace(const Camera &camera, const ViewFace &face, Picture &picture) {
  // Seen from behind (or edge-on): not drawn, as the game does not draw it.
  if (camera.orthographic) {
    // Parallel rays make the view direction alone decide; in perspective the eye has to lie in
    // front of the face's plane. Both tests are written as a negated comparison so that NaN is
    // rejected too.
    if (!(Dot(face.normal, camera.forward) < 0)) return false;
  } else if (!(Dot(face.normal, camera.eye) - face.distance > 0)) {
    return false;
  }
  std::vector<DVec3> poly;
  poly.reserve(face.points.size());
  for (const DVec3 &p : face.points) poly.push_back(ToCameraSpace(camera, p));
  // The orthographic projection does not divide by z, so it needs no clipping.
  if (!camera.orthographic) poly = ClipToNear(poly);
  if (poly.size() < 3) return false;

  std::vector<double> xs(poly.size()), ys(poly.size());
  // Twice the signed area of the projected polygon. A value near zero means it has collapsed to a
  // line or point; otherwise the sign gives the winding, and orient lets the edge test below
  // accept either one.
  double area = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    ProjectToPicture(camera, poly[i], xs[i], ys[i]);
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
  }
  for (size_t i = 0, n = poly.size(); i < n; i++)
    area += xs[i] * ys[(i + 1) % n] - xs[(i + 1) % n] * ys[i];
  if (!(std::fabs(area) > 1e-9)) return false;
  const double orient = area > 0 ? 1.0 : -1.0;

  // Pixel centres (i + 0.5) inside the projected bounds, within the picture.
  const auto [x_lo, x_hi] = std::minmax_element(xs.begin(), xs.end());
  const auto [y_lo, y_hi] = std::minmax_element(ys.begin(), ys.end());
  // Bounds of 2.3 to 5.7 give columns 2 to 5, whose centres are 2.5 to 5.5. Clamping before the
  // cast keeps huge coordinates out of int, and the limits width and -1 leave the loop empty for a
  // face beside the picture.
  const int x0 = (int)std::clamp(ceil(*x_lo - 0.5), 0.0, (double)picture.width);
  const int x1 = (int)std::clamp(floor(*x_hi - 0.5), -1.0, (double)picture.width - 1);
  const int y0 = (int)std::clamp(ceil(*y_lo - 0.5), 0.0, (double)picture.height);
  const int y1 = (int)std::clamp(floor(*y_hi - 0.5), -1.0, (double)picture.height - 1);

  bool drawn = false;
  const size_t n = poly.size();
  for (int y = y0; y <= y1; y++) {
    const double py = y + 0.5;
    for (int x = x0; x <= x1; x++) {
      const double px = x + 0.5;
      bool inside = true;
      for (size_t i = 0; i < n && inside; i++) {
        const size_t j = (i + 1) % n;
        // The cross product tells on which side of the edge the pixel centre lies, and a centre
        // must pass for each edge, which works for convex polygons. Zero counts as inside, so a
        // centre exactly on a shared edge is not dropped by both faces.
        const double edge = (xs[j] - xs[i]) * (py - ys[i]) - (ys[j] - ys[i]) * (px - xs[i]);
        inside = edge * orient >= 0;
      }
      if (!inside) continue;
      // The point of the face under the pixel: the pixel's ray meets the
      // face plane there.
      DVec3 origin, dir;
      PixelRay(camera, px, py, origin, dir);
      const double denom = Dot(face.normal, dir);
      if (!(denom < 0)) continue;
      // Solves normal . (origin + dir * along) = distance. From height 100 above a floor at 0, a
      // ray with z part -0.5 gives -100 / -0.5 = 200. PixelRay's scaling of dir makes this a view
      // depth that can be compared between faces.
      const double along = (face.distance - Dot(face.normal, origin)) / denom;
      if (!(along > 0)) continue;
      float &depth = picture.depth[(size_t)y * picture.width + x];
      if (!(along < depth)) continue;
      const DVec3 p = origin + dir * along;
      const double s =
          p.x * face.s_axis[0] + p.y * face.s_axis[1] + p.z * face.s_axis[2] + face.s_axis[3];
      const double t =
          p.x * face.t_axis[0] + p.y * face.t_axis[1] + p.z * face.t_axis[2] + face.t_axis[3];
      // Depth and colour are written together, after all tests have passed, so a rejected face
      // leaves no trace in the pixel.
      depth = (float)along;
      picture.Set(x, y, ShadeFace(face, s, t));
      drawn = true;
    }
  }
  return drawn;
}

}  // namespace

// Returns how many faces coloured at least one pixel at their turn. A face that a nearer one later
// covers completely is still counted, so the result depends on the order of the list.
int DrawFaces(const Camera &camera, const std::vector<ViewFace> &faces, Picture &picture) {
  int drawn = 0;
  for (const ViewFace &face : faces)
    if (DrawFace(camera, face, picture)) drawn++;
  return drawn;
}

// Joins the bounds of all models, skipping each non-finite value by itself. An axis without a
// usable value stays at +infinity in mins and -infinity in maxs, so a caller must test for that
// before using the box, for instance when no model is loaded.
void ModelBounds(DVec3 &mins, DVec3 &maxs) {
  const double big = std::numeric_limits<double>::infinity();
  mins = {big, big, big};
  maxs = {-big, -big, -big};
  for (int m = 0; m < bsp.nummodels; m++) {
    const BspModel &model = bsp.models[m];
    double *lo[3] = {&mins.x, &mins.y, &mins.z}, *hi[3] = {&maxs.x, &maxs.y, &maxs.z};
    for (int i = 0; i < 3; i++) {
      if (std::isfinite(model.bounds_min[i]))
        *lo[i] = std::min(*lo[i], (double)model.bounds_min[i]);
      if (std::isfinite(model.bounds_max[i]))
        *hi[i] = std::max(*hi[i], (double)model.bounds_max[i]);
    }
  }
}
