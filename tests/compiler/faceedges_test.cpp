// Face edges and vertices (vertex hash, edge sharing) and the face records.
#include "compiler/faceedges.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "compiler/writebsp.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

class FaceEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    PrepareBspTables();
  }

  Face *MakeFace(std::vector<Vector3> points, int contents = LEAF_EMPTY, int side = 0,
                 int texinfo = 0) {
    faces_.emplace_back();
    Face *f = &faces_.back();
    *f = Face{};
    f->contents[0] = contents;
    f->contents[1] = LEAF_SOLID;
    f->sideflag = side;
    f->texinfo = texinfo;
    f->numpoints = (int)points.size();
    for (size_t i = 0; i < points.size() && i < (size_t)MAXEDGES; i++) f->points[i] = points[i];
    return f;
  }

  // Nodes are zeroed heap records, as the record allocator makes them.
  Node *Leaf(int contents) {
    Node *n = (Node *)std::calloc(1, sizeof(Node));
    n->planeindex = -1;
    n->contents = contents;
    return n;
  }
  Node *Decision(int plane, std::vector<Face *> faces, Node *front, Node *back) {
    Node *n = (Node *)std::calloc(1, sizeof(Node));
    n->planeindex = plane;
    n->fileplane = plane;
    n->child[0] = front;
    n->child[1] = back;
    for (auto it = faces.rbegin(); it != faces.rend(); ++it) {
      (*it)->next = n->facelist;
      n->facelist = *it;
    }
    return n;
  }

  // The vertex numbers of BSP face i, read back through its surfedges.
  std::vector<int> FaceVertices(int i) {
    std::vector<int> out;
    const BspFace &f = bsp.faces[i];
    for (int k = 0; k < f.edge_count; k++) {
      const int e = bsp.surfedges[f.first_edge + k];
      out.push_back(e >= 0 ? bsp.edges[e].vertices[0] : bsp.edges[-e].vertices[1]);
    }
    return out;
  }

  std::deque<Face> faces_;
};

// A 64-unit box room seen from inside: six quadrilaterals, each wound so
// that neighbours run along their shared sides in opposite directions.
std::vector<std::vector<Vector3>> BoxQuads() {
  const float a = 0, b = 64;
  return {
      {V(a, a, a), V(a, b, a), V(b, b, a), V(b, a, a)},  // floor z = 0
      {V(a, a, b), V(b, a, b), V(b, b, b), V(a, b, b)},  // ceiling z = 64
      {V(a, a, a), V(b, a, a), V(b, a, b), V(a, a, b)},  // y = 0
      {V(a, b, a), V(a, b, b), V(b, b, b), V(b, b, a)},  // y = 64
      {V(a, a, a), V(a, a, b), V(a, b, b), V(a, b, a)},  // x = 0
      {V(b, a, a), V(b, b, a), V(b, b, b), V(b, a, b)},  // x = 64
  };
}

TEST_F(FaceEdges, TwoFacesRunningASideInOppositeDirectionsShareOneEdge) {
  Face *f1 = MakeFace({V(0, 0, 0), V(64, 0, 0), V(64, 64, 0)});
  Face *f2 = MakeFace({V(64, 0, 0), V(0, 0, 0), V(0, 0, 64)});
  WriteFace(f1);
  WriteFace(f2);
  EXPECT_EQ(f1->edges[0], 1);
  EXPECT_EQ(f2->edges[0], -1);
  EXPECT_EQ(EdgeUser(1, 0), f1);
  EXPECT_EQ(EdgeUser(1, 1), f2);
  EXPECT_EQ(bsp.numvertexes, 4);
  EXPECT_EQ(bsp.numedges, 1 + 3 + 2);
  EXPECT_EQ(f1->fileface, -1);
}

TEST_F(FaceEdges, AnEdgeIsNotSharedAcrossContentsDirectionsOrByAThirdFace) {
  struct Case {
    const char *what;
    int contents2;
    bool reversed;
  } cases[] = {
      {"same direction", LEAF_EMPTY, false},
      {"other front contents (water against a wall)", LEAF_WATER, true},
  };
  for (const Case &c : cases) {
    SetUp();
    Face *f1 = MakeFace({V(0, 0, 0), V(64, 0, 0)});
    Face *f2 = c.reversed ? MakeFace({V(64, 0, 0), V(0, 0, 0)}, c.contents2)
                          : MakeFace({V(0, 0, 0), V(64, 0, 0)}, c.contents2);
    const int e1 = GetEdge(f1->points[0], f1->points[1], f1);
    const int e2 = GetEdge(f2->points[0], f2->points[1], f2);
    EXPECT_EQ(e1, 1) << c.what;
    EXPECT_EQ(e2, 2) << c.what;
  }
  // A third face on a segment already used both ways gets an edge of its own.
  SetUp();
  Face *f1 = MakeFace({});
  Face *f2 = MakeFace({});
  Face *f3 = MakeFace({});
  EXPECT_EQ(GetEdge(V(0, 0, 0), V(8, 0, 0), f1), 1);
  EXPECT_EQ(GetEdge(V(8, 0, 0), V(0, 0, 0), f2), -1);
  EXPECT_EQ(GetEdge(V(8, 0, 0), V(0, 0, 0), f3), 2);
}

TEST_F(FaceEdges, TheLowestNumberedCandidateEdgeIsReusedFirst) {
  Face *f[5];
  for (Face *&x : f) x = MakeFace({});
  const Vector3 a = V(0, 0, 0), b = V(0, 32, 0);
  EXPECT_EQ(GetEdge(a, b, f[0]), 1);
  EXPECT_EQ(GetEdge(a, b, f[1]), 2);
  EXPECT_EQ(GetEdge(b, a, f[2]), -1);
  EXPECT_EQ(GetEdge(b, a, f[3]), -2);
  EXPECT_EQ(GetEdge(b, a, f[4]), 3);
}

TEST_F(FaceEdges, CoordinatesWithinAThousandthOfAWholeNumberAreSnapped) {
  struct Case {
    float in, stored;
  } cases[] = {
      {63.9995f, 64.0f}, {63.998f, 63.998f}, {-12.0004f, -12.0f}, {0.0009f, 0.0f}, {5.5f, 5.5f},
  };
  float y = 0;
  for (const Case &c : cases) {
    const int v = GetVertex(V(c.in, y += 10, 2));  // apart, so that no two merge
    EXPECT_EQ(bsp.vertexes[v].point[0], c.stored) << c.in;
  }
}

TEST_F(FaceEdges, PointsCloseTogetherShareAVertexOnlyWithinOneBucket) {
  // x = -8000 puts the x term of the hash at 0, so the bucket is the y term:
  // y = -0.003 and y = 0.002 lie on either side of the row boundary at 32.
  const Vector3 across1 = V(-8000, -0.003f, 5), across2 = V(-8000, 0.002f, 5);
  ASSERT_NE(VertexHashBucket(across1), VertexHashBucket(across2));
  EXPECT_NE(GetVertex(across1), GetVertex(across2));

  const Vector3 same1 = V(100, 10.002f, 5), same2 = V(100.004f, 10.007f, 5.003f);
  ASSERT_EQ(VertexHashBucket(same1), VertexHashBucket(same2));
  const int v = GetVertex(same1);
  EXPECT_EQ(GetVertex(same2), v);
  EXPECT_EQ(bsp.vertexes[v].point[1], 10.002f);  // the first point is kept
  EXPECT_EQ(bsp.numvertexes, 3);
}

TEST_F(FaceEdges, PointsOutsideTheHashedSquareLandInTheLastBucketAndAreFoundAgain) {
  struct Case {
    Vector3 p;
    int bucket;
  } cases[] = {
      {V(-8010, -8000, 0), 4095},  // truncates to a negative number
      {V(9000, 9000, 0), 4095},    // beyond the last bucket
      {V(-8000, -8000.1f, 0), 0},  // between -1 and 0 truncates to 0
      {V(-8000, -8000, 0), 0},    {V(0, 0, 0), 32 * 64 + 32},
  };
  for (const Case &c : cases) EXPECT_EQ(VertexHashBucket(c.p), c.bucket) << c.p[0] << " " << c.p[1];
  const int v1 = GetVertex(V(-9000, 3, 3));
  const int v2 = GetVertex(V(20000, 20000, 3));
  EXPECT_NE(v1, v2);
  EXPECT_EQ(GetVertex(V(-9000.005f, 3, 3)), v1);
  EXPECT_EQ(GetVertex(V(20000, 20000, 3)), v2);
  EXPECT_EQ(bsp.numvertexes, 2);
}

TEST_F(FaceEdges, TwoModelsNeverShareVerticesOrEdges) {
  Face *f1 = MakeFace({V(0, 0, 0), V(64, 0, 0), V(64, 64, 0)});
  Face *f2 = MakeFace({V(64, 0, 0), V(0, 0, 0), V(0, 0, 64)});
  MakeFaceEdges(Decision(0, {f1}, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID)));
  EXPECT_EQ(bsp.numvertexes, 3);
  EXPECT_EQ(ModelFirstEdge(), 4);
  MakeFaceEdges(Decision(0, {f2}, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID)));
  EXPECT_EQ(bsp.numvertexes, 6);
  EXPECT_EQ(f2->edges[0], 4);  // not -1: edge 1 belongs to the first model
  EXPECT_EQ(bsp.numfaces, 2);
}

TEST_F(FaceEdges, ABoxRoomGivesSixFaceRecordsWithTwentyFourSurfedges) {
  std::vector<Face *> quads;
  for (auto &q : BoxQuads()) quads.push_back(MakeFace(q));
  // Three faces on the head node, three on its back child, front child empty.
  Node *inner = Decision(1, {quads[3], quads[4], quads[5]}, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  Node *head = Decision(0, {quads[0], quads[1], quads[2]}, Leaf(LEAF_SOLID), inner);

  testing::internal::CaptureStdout();
  MakeFaceEdges(head);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(bsp.numfaces, 6);
  EXPECT_EQ(bsp.numsurfedges, 24);
  EXPECT_EQ(bsp.numvertexes, 8);
  EXPECT_EQ(bsp.numedges, 1 + 12);  // every box edge shared by two faces
  EXPECT_EQ(out,
            "----- MakeFaceEdges -----\n---- GrowRegions ----\n"
            "    6 regions\n   24 real marksurfaces\n   12 real edges\n");
  EXPECT_EQ(head->firstfileface, 0);
  EXPECT_EQ(head->filefacecount, 3);
  EXPECT_EQ(inner->firstfileface, 3);
  EXPECT_EQ(inner->filefacecount, 3);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(quads[i]->fileface, i);
    const BspFace &f = bsp.faces[i];
    EXPECT_EQ(f.edge_count, 4);
    EXPECT_EQ(f.first_edge, 4 * i);
    EXPECT_EQ(f.light_offset, -1);
    for (int s = 0; s < 4; s++) EXPECT_EQ(f.styles[s], 255);
    // The surfedges walk the face's own corners in order.
    const std::vector<int> verts = FaceVertices(i);
    for (int k = 0; k < 4; k++) {
      const Vector3 &p = bsp.vertexes[verts[k]].point;
      EXPECT_TRUE(VecEqual(p, quads[i]->points[k])) << "face " << i << " corner " << k;
    }
  }
  int shared = 0;
  for (int e = 1; e < bsp.numedges; e++) shared += EdgeUser(e, 1) != nullptr;
  EXPECT_EQ(shared, 12);
}

TEST_F(FaceEdges, AFaceRecordTakesItsNodesPlaneAndItsOwnSideAndTexinfo) {
  Face *f = MakeFace({V(0, 0, 0), V(0, 8, 0), V(8, 8, 0)}, LEAF_EMPTY, 1, 7);
  f->planeindex = 99;  // the face's own plane is not consulted
  Node *head = Decision(3, {f}, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  head->fileplane = 11;
  MakeFaceEdges(head);
  ASSERT_EQ(bsp.numfaces, 1);
  EXPECT_EQ(bsp.faces[0].plane_index, 11);
  EXPECT_EQ(bsp.faces[0].side, 1);
  EXPECT_EQ(bsp.faces[0].texinfo_index, 7);
}

TEST_F(FaceEdges, ASingleLeafTreeWritesNoFace) {
  testing::internal::CaptureStdout();
  MakeFaceEdges(Leaf(LEAF_EMPTY));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(bsp.numfaces, 0);
  EXPECT_EQ(bsp.numvertexes, 0);
  EXPECT_NE(out.find("    0 regions\n    0 real marksurfaces\n    0 real edges\n"),
            std::string::npos);
}

TEST_F(FaceEdges, StatisticsAreQuietWhenStatOutputIsOff) {
  stat_output = 0;
  testing::internal::CaptureStdout();
  MakeFaceEdges(Decision(0, {MakeFace({V(0, 0, 0), V(0, 8, 0), V(8, 8, 0)})}, Leaf(-1), Leaf(-2)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bsp.numfaces, 1);
}

TEST_F(FaceEdges, LimitsAndBadFacesAreFatal) {
  Face *big = MakeFace({});
  big->numpoints = 33;
  EXPECT_EQ(ExpectFatal([&] { WriteFace(big); }), "WriteFace: 33 points");

  Face *nocontents = MakeFace({V(0, 0, 0), V(1, 0, 0), V(1, 1, 0)}, 0);
  EXPECT_EQ(ExpectFatal([&] { WriteFace(nocontents); }), "GetEdge: 0 contents");

  bsp.numvertexes = MAX_MAP_VERTS;
  EXPECT_EQ(ExpectFatal([] { GetVertex(V(1, 2, 3)); }), "GetVertex: MAX_MAP_VERTS");

  SetUp();
  Face *f = MakeFace({});
  GetEdge(V(0, 0, 0), V(1, 0, 0), f);
  bsp.numedges = MAX_MAP_EDGES;
  EXPECT_EQ(ExpectFatal([&] { GetEdge(V(5, 0, 0), V(6, 0, 0), f); }), "numedges == MAX_MAP_EDGES");
}

TEST_F(FaceEdges, FaceAndSurfedgeTablesFullAreFatal) {
  Face *f = MakeFace({V(0, 0, 0), V(0, 8, 0), V(8, 8, 0)});
  bsp.numfaces = MAX_MAP_FACES;
  EXPECT_EQ(ExpectFatal([&] { EmitNodeFaces(Decision(0, {f}, Leaf(-1), Leaf(-2))); }),
            "MAX_MAP_FACES");
  SetUp();
  f = MakeFace({V(0, 0, 0), V(0, 8, 0), V(8, 8, 0)});
  bsp.numsurfedges = MAX_MAP_SURFEDGES - 2;
  EXPECT_EQ(ExpectFatal([&] { EmitNodeFaces(Decision(0, {f}, Leaf(-1), Leaf(-2))); }),
            "numsurfedges == MAX_MAP_SURFEDGES");
  EXPECT_EQ(bsp.numsurfedges, MAX_MAP_SURFEDGES);
}

// A model with tens of thousands of edges: a 150 x 150 grid of quads on one
// node. Every inner grid line is shared by its two quads, so the result shows
// that the edge index finds the same edges as a scan, and the test stays fast
// because no lookup scans the model's edges.
TEST_F(FaceEdges, AGridOfManyQuadsSharesEveryInnerEdge) {
  const int n = 150;
  std::vector<Face *> quads;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const float x0 = (float)(x * 8 - 600), y0 = (float)(y * 8 - 600);
      quads.push_back(
          MakeFace({V(x0, y0, 0), V(x0, y0 + 8, 0), V(x0 + 8, y0 + 8, 0), V(x0 + 8, y0, 0)}));
    }
  MakeFaceEdges(Decision(0, quads, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID)));
  EXPECT_EQ(bsp.numvertexes, (n + 1) * (n + 1));
  EXPECT_EQ(bsp.numedges - 1, 2 * n * (n + 1));
  EXPECT_EQ(bsp.numfaces, n * n);
  int reused = 0;
  for (int i = 0; i < bsp.numsurfedges; i++) reused += bsp.surfedges[i] < 0;
  EXPECT_EQ(reused, 2 * n * (n - 1));
  // Quad (1, 0) reuses the right side of quad (0, 0) backwards.
  EXPECT_EQ(quads[1]->edges[0], -quads[0]->edges[2]);
}

}  // namespace

namespace {

// ---- Reference: the vertex hash and the edge search read plainly ---------------

struct RefFaceEdges {
  struct HashVertex {
    HashVertex *next;
    Vector3 point;
    int num;
  };
  HashVertex *buckets[4096] = {};
  std::deque<HashVertex> pool;
  std::vector<Vector3> vertexes;
  std::vector<std::array<int, 2>> edges{{0, 0}};  // edge 0 unused
  std::vector<std::array<const Face *, 2>> users{{nullptr, nullptr}};
  int first_edge = 1;

  void StartModel() {
    for (auto &b : buckets) b = nullptr;
    pool.clear();
  }
  void EndModel() { first_edge = (int)edges.size(); }

  int Vertex(Vector3 p) {
    for (int i = 0; i < 3; i++) {
      const float r = (float)std::floor((double)p[i] + 0.5);
      if (std::fabs((double)p[i] - r) < 0.001) p[i] = r;
    }
    const float scale = (float)(64.0 / 16000.0);
    const double value =
        (((double)p[0] - -8000.0) * scale) * 64.0 + ((double)p[1] - -8000.0) * scale;
    unsigned h = (unsigned)(long long)value;  // truncated toward zero, taken as unsigned
    if (h > 4095) h = 4095;
    for (HashVertex *hv = buckets[h]; hv; hv = hv->next)
      if (std::fabs((double)hv->point[0] - p[0]) < 0.01 &&
          std::fabs((double)hv->point[1] - p[1]) < 0.01 &&
          std::fabs((double)hv->point[2] - p[2]) < 0.01)
        return hv->num;
    pool.push_back({buckets[h], p, (int)vertexes.size()});
    buckets[h] = &pool.back();
    vertexes.push_back(p);
    return (int)vertexes.size() - 1;
  }

  int Edge(const Vector3 &p1, const Vector3 &p2, const Face *f) {
    const int a = Vertex(p1), b = Vertex(p2);
    for (int e = first_edge; e < (int)edges.size(); e++)
      if (edges[e][0] == b && edges[e][1] == a && !users[e][1] &&
          users[e][0]->contents[0] == f->contents[0]) {
        users[e][1] = f;
        return -e;
      }
    edges.push_back({a, b});
    users.push_back({f, nullptr});
    return (int)edges.size() - 1;
  }
};

TEST_F(FaceEdges, EdgesAndVerticesMatchAPlainSearchOnRandomFaces) {
  unsigned state = 7;
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7fff;
  };
  // Corners on a coarse grid (shared a lot), now and then nudged within or
  // beyond the snap and match tolerances; a few far outside the hashed square.
  auto coord = [&]() {
    static const float nudges[] = {0, 0, 0, 0, 0.0005f, -0.0009f, 0.004f, -0.02f};
    float c = (float)((int)(next() % 4) * 250 - 500) + nudges[next() % 8];
    if (next() % 40 == 0) c -= 9000;
    return c;
  };
  RefFaceEdges ref;
  int shared = 0;
  for (int model = 0; model < 3; model++) {
    std::vector<Face *> faces;
    for (int i = 0; i < 300; i++) {
      // A cell of a grid on one of three planes, wound either way; or a few
      // loose points.
      std::vector<Vector3> pts;
      if (next() % 5) {
        const float u = coord(), v = coord(), w = (float)(next() % 3) * 250;
        const float du = 250, dv = 250;
        Vector3 q[4] = {V(u, v, w), V(u + du, v, w), V(u + du, v + dv, w), V(u, v + dv, w)};
        const int axis = next() % 3;
        for (Vector3 &c : q) {
          if (axis == 1) c = V(c[2], c[0], c[1]);
          if (axis == 2) c = V(c[1], c[2], c[0]);
        }
        if (next() % 2) std::swap(q[1], q[3]);
        pts.assign(q, q + 4);
      } else {
        const int n = 3 + next() % 4;
        for (int k = 0; k < n; k++) pts.push_back(V(coord(), coord(), coord()));
      }
      faces.push_back(MakeFace(pts, next() % 3 ? LEAF_EMPTY : LEAF_WATER));
    }
    Node *head = Decision(0, faces, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
    testing::internal::CaptureStdout();
    MakeFaceEdges(head);
    testing::internal::GetCapturedStdout();

    ref.StartModel();
    for (const Face *f : faces)
      for (int k = 0; k < f->numpoints; k++) {
        const int e = ref.Edge(f->points[k], f->points[(k + 1) % f->numpoints], f);
        ASSERT_EQ(f->edges[k], e) << "model " << model;
        if (e < 0) shared++;
      }
    ref.EndModel();
  }
  ASSERT_EQ(bsp.numvertexes, (int)ref.vertexes.size());
  for (int i = 0; i < bsp.numvertexes; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(bsp.vertexes[i].point[k], ref.vertexes[i][k]);
  ASSERT_EQ(bsp.numedges, (int)ref.edges.size());
  for (int e = 1; e < bsp.numedges; e++) {
    EXPECT_EQ(bsp.edges[e].vertices[0], ref.edges[e][0]);
    EXPECT_EQ(bsp.edges[e].vertices[1], ref.edges[e][1]);
  }
  EXPECT_GT(shared, 200);  // the random faces do share many edges
}

}  // namespace
