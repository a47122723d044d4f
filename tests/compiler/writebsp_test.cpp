// The BSP writer: planes, nodes, leafs, marksurfaces, clip nodes, models.
#include "compiler/writebsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/cmdlib.h"
#include "compiler/state.h"
#include "testkit.h"

namespace {

using testkit::ExpectFatal;

Vector3 V(float x, float y, float z) { return Vector3{{x, y, z}}; }

// Fixture that gives each test freshly reset compiler tables plus four known planes, and builds
// small trees by hand. The trees hand their plane numbers over through fileplane: EmitTreePlanes
// fills it in each decision node, so the tests call it before EmitDrawTree, which writes nodes
// that refer to those file planes.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCompiler();
    // Must follow the reset: it puts the reserved entries in place, so numbering in the tests
    // starts at leaf 1 while nodes and planes start at 0.
    PrepareBspTables();
    // Compiler planes 0..3: x = 0, y = 16, z = -8, and a slanted one.
    AddPlane(V(1, 0, 0), 0, PLANE_AXIAL_X);
    AddPlane(V(0, 1, 0), 16, PLANE_AXIAL_Y);
    AddPlane(V(0, 0, 1), -8, PLANE_AXIAL_Z);
    AddPlane(V(0.6f, 0.8f, 0), 4, PLANE_MOSTLY_Y);
  }

  // Appends without looking for an equal plane, so the order of the calls in SetUp fixes the index
  // that Decision takes.
  void AddPlane(Vector3 normal, float dist, int type) {
    Plane &p = registry.plane_table[registry.numbrushplanes++];
    p.normal = normal;
    p.distance = dist;
    p.type = type;
  }

  // Builds a leaf, which is marked by planeindex -1. The face list is copied into the fixture, so
  // the caller's vector may be a temporary.
  Node *Leaf(int contents, std::vector<Face *> faces = {}) {
    // Zeroed memory leaves the fields not set here at 0 or null. The C heap is used because
    // EmitClipNodes frees the tree it is given.
    Node *n = (Node *)std::calloc(1, sizeof(Node));
    n->planeindex = -1;
    n->contents = contents;
    n->boxmin = V(-1, -1, -1);
    n->boxmax = V(1, 1, 1);
    leaf_arrays_.emplace_back(faces);
    // The list ends with a null pointer, even when the leaf has no faces. It has to be added
    // before data() is taken below, since push_back may move the elements.
    leaf_arrays_.back().push_back(nullptr);
    n->leaffaces = leaf_arrays_.back().data();
    return n;
  }
  // Builds a decision node that splits on a compiler plane index, not a file plane index. child[0]
  // is the front side and child[1] the back. The default box of 88 units each way becomes 63 in
  // the model bounds.
  Node *Decision(int plane, Node *front, Node *back) {
    Node *n = (Node *)std::calloc(1, sizeof(Node));
    n->planeindex = plane;
    n->child[0] = front;
    n->child[1] = back;
    n->boxmin = V(-88, -88, -88);
    n->boxmax = V(88, 88, 88);
    return n;
  }
  // Makes a face whose only set field is its number in the file face table. Its original pointer
  // stays null, so it is a chain of one until a test links more.
  Face *FaceWithFileface(int fileface) {
    faces_.emplace_back();
    Face *f = &faces_.back();
    *f = Face{};
    f->fileface = fileface;
    return f;
  }

  // Deques, because emplace_back on a deque does not move existing elements: pointers already
  // stored in nodes and face chains stay valid while more leafs and faces are added.
  std::deque<std::vector<Face *>> leaf_arrays_;
  std::deque<Face> faces_;
};

TEST_F(Writer, PreparedTablesHoldTheSharedSolidLeafAndNoEdgeZero) {
  EXPECT_EQ(bsp.numedges, 1);
  EXPECT_EQ(bsp.numleafs, 1);
  EXPECT_EQ(bsp.leafs[0].contents, LEAF_SOLID);
  EXPECT_EQ(bsp.leafs[0].vis_offset, 0);
  EXPECT_EQ(bsp.leafs[0].marksurface_count, 0);
}

TEST_F(Writer, EveryTreeWritesItsOwnCopyOfEachPlaneItUses) {
  // Plane 1 is used twice in the tree, plane 2 once.
  Node *t1 = Decision(1, Decision(2, Leaf(-1), Leaf(-2)), Decision(1, Leaf(-1), Leaf(-2)));
  EmitTreePlanes(t1);
  // Pre-order walk: plane 1 takes slot 0, plane 2 takes slot 1, and the second use of plane 1
  // finds slot 0 again.
  EXPECT_EQ(bsp.numplanes, 2);
  EXPECT_EQ(t1->fileplane, 0);
  EXPECT_EQ(t1->child[0]->fileplane, 1);
  EXPECT_EQ(t1->child[1]->fileplane, 0);
  EXPECT_EQ(bsp.planes[1].distance, -8.0f);
  EXPECT_EQ(bsp.planes[1].type, PLANE_AXIAL_Z);

  Node *t2 = Decision(3, Leaf(-1), Decision(1, Leaf(-1), Leaf(-2)));
  EmitTreePlanes(t2);
  EXPECT_EQ(bsp.numplanes, 4);  // plane 1 written again for the second model
  EXPECT_EQ(t2->fileplane, 2);
  EXPECT_EQ(t2->child[1]->fileplane, 3);
  EXPECT_EQ(bsp.planes[2].normal[1], 0.8f);
  EXPECT_EQ(bsp.planes[2].type, PLANE_MOSTLY_Y);

  // t2 was already emitted, but emitting it again still asks for new slots, so a full table is
  // fatal.
  bsp.numplanes = MAX_MAP_PLANES;
  EXPECT_EQ(ExpectFatal([&] { EmitTreePlanes(t2); }), "numplanes == MAX_MAP_PLANES");
}

TEST_F(Writer, AddFilePlaneReusesOnlyExactlyEqualPlanes) {
  BspPlane a{V(0, 0, 1), 64.0f, PLANE_AXIAL_Z};
  EXPECT_EQ(AddFilePlane(a), 0);
  EXPECT_EQ(AddFilePlane(a), 0);
  BspPlane last_bit = a;
  // The next float above 64, the smallest difference a distance can have; a comparison with an
  // epsilon would merge the two planes.
  last_bit.distance = std::nextafter(64.0f, 65.0f);
  EXPECT_EQ(AddFilePlane(last_bit), 1);
  BspPlane other_type = a;
  other_type.type = PLANE_MOSTLY_Z;
  EXPECT_EQ(AddFilePlane(other_type), 2);
  BspPlane other_normal = a;
  other_normal.normal[0] = 1e-7f;
  EXPECT_EQ(AddFilePlane(other_normal), 3);
  // The match is the second entry of four, so the search covers the table and not just the latest
  // plane.
  EXPECT_EQ(AddFilePlane(last_bit), 1);
  EXPECT_EQ(bsp.numplanes, 4);
  bsp.numplanes = MAX_MAP_PLANES;
  EXPECT_EQ(ExpectFatal([&] {
              AddFilePlane(BspPlane{V(1, 0, 0), 3, 0});
            }),
            "numplanes == MAX_MAP_PLANES");
}

TEST_F(Writer, NodesArePreOrderAndSolidChildrenPointAtLeafZero) {
  //        n0 (plane 0)
  //      /            \ .
  //   solid         n1 (plane 1)
  //                /          \ .
  //           empty A       n2 (plane 2)
  //                         /       \ .
  //                     water B    solid
  Node *head =
      Decision(0, Leaf(LEAF_SOLID),
               Decision(1, Leaf(LEAF_EMPTY), Decision(2, Leaf(LEAF_WATER), Leaf(LEAF_SOLID))));
  EmitTreePlanes(head);
  EmitDrawTree(head);
  ASSERT_EQ(bsp.numnodes, 3);
  // The shared leaf 0 plus the empty and the water leaf; the two solid leafs get no record of
  // their own.
  ASSERT_EQ(bsp.numleafs, 3);
  // A leaf child is stored as the bitwise complement of its index, which keeps it negative and
  // apart from node indexes: ~0 = -1 for the solid leaf, ~1 = -2, ~2 = -3.
  EXPECT_EQ(bsp.nodes[0].children[0], -1);
  EXPECT_EQ(bsp.nodes[0].children[1], 1);
  EXPECT_EQ(bsp.nodes[1].children[0], -2);  // the first leaf written is leaf 1
  EXPECT_EQ(bsp.nodes[1].children[1], 2);
  EXPECT_EQ(bsp.nodes[2].children[0], -3);
  EXPECT_EQ(bsp.nodes[2].children[1], -1);
  EXPECT_EQ(bsp.leafs[1].contents, LEAF_EMPTY);
  EXPECT_EQ(bsp.leafs[2].contents, LEAF_WATER);
  EXPECT_EQ(bsp.leafs[1].vis_offset, -1);
  EXPECT_EQ(bsp.leafs[2].vis_offset, -1);
  EXPECT_EQ(bsp.nodes[2].plane_index, 2);
  const BspModel &m = bsp.models[0];
  EXPECT_EQ(bsp.nummodels, 1);
  EXPECT_EQ(m.head_nodes[0], 0);
  // The shared solid leaf is not counted: 3 leaf records, 2 of them belonging to the model.
  EXPECT_EQ(m.vis_leaf_count, 2);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m.bounds_min[i], -63.0f);
    EXPECT_EQ(m.bounds_max[i], 63.0f);
    EXPECT_EQ(m.origin[i], 0.0f);
  }
  EXPECT_EQ(m.head_nodes[3], 0);
}

TEST_F(Writer, NodeAndLeafBoundsAreTruncatedTowardZero) {
  Node *head = Decision(0, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  head->boxmin = V(-24.7f, 0.9f, -0.5f);
  head->boxmax = V(100.2f, 64, 8.99f);
  head->child[0]->boxmin = V(-3.9f, -0.1f, 7.5f);
  head->child[0]->boxmax = V(3.9f, 2.999f, -7.5f);
  EmitTreePlanes(head);
  EmitDrawTree(head);
  const BspNode &n = bsp.nodes[0];
  // Rounding down would give -25 here; truncation gives -24, so a negative minimum moves inward.
  EXPECT_EQ(n.bounds_min[0], -24);
  EXPECT_EQ(n.bounds_min[1], 0);
  EXPECT_EQ(n.bounds_min[2], 0);
  EXPECT_EQ(n.bounds_max[0], 100);
  EXPECT_EQ(n.bounds_max[1], 64);
  EXPECT_EQ(n.bounds_max[2], 8);
  const BspLeaf &l = bsp.leafs[1];
  EXPECT_EQ(l.bounds_min[0], -3);
  EXPECT_EQ(l.bounds_min[1], 0);
  EXPECT_EQ(l.bounds_min[2], 7);
  EXPECT_EQ(l.bounds_max[0], 3);
  EXPECT_EQ(l.bounds_max[1], 2);
  // The maximum lies below the minimum on this axis on purpose: each value is converted by itself,
  // and the pair is not put in order.
  EXPECT_EQ(l.bounds_max[2], -7);
}

TEST_F(Writer, ModelBoundsDropThePaddingAndOneUnit) {
  Node *head = Decision(0, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  head->boxmin = V(-88, -40.5f, 1000);
  head->boxmax = V(88, 0.25f, 1100);
  EmitTreePlanes(head);
  EmitDrawTree(head);
  const BspModel &m = bsp.models[0];
  EXPECT_EQ(m.bounds_min[0], -63.0f);
  EXPECT_EQ(m.bounds_max[0], 63.0f);
  // Each side moves inward by 25 units: -40.5 + 25 = -15.5 and 0.25 - 25 = -24.75. A box thinner
  // than 50 units therefore comes out with its minimum above its maximum, and is written that way.
  EXPECT_EQ(m.bounds_min[1], -15.5f);
  EXPECT_EQ(m.bounds_max[1], -24.75f);
  EXPECT_EQ(m.bounds_min[2], 1025.0f);
  EXPECT_EQ(m.bounds_max[2], 1075.0f);
}

TEST_F(Writer, LeafMarksurfacesFollowEachFacesOriginalChain) {
  // Face a was cut in three by T-junction mending: a, then a1, a2 on its chain.
  Face *a = FaceWithFileface(4), *a1 = FaceWithFileface(5), *a2 = FaceWithFileface(9);
  a->original = a1;
  a1->original = a2;
  Face *b = FaceWithFileface(2);
  Node *head = Decision(0, Leaf(LEAF_EMPTY, {a, b}), Leaf(LEAF_EMPTY, {b}));
  EmitTreePlanes(head);
  EmitDrawTree(head);
  ASSERT_EQ(bsp.nummarksurfaces, 5);
  // The first leaf lists a's chain 4, 5, 9 and then b's 2. The second leaf lists b again, because
  // a face touching several leafs is repeated for each.
  const uint16_t want[] = {4, 5, 9, 2, 2};
  for (int i = 0; i < 5; i++) EXPECT_EQ(bsp.marksurfaces[i], want[i]) << i;
  EXPECT_EQ(bsp.leafs[1].first_marksurface, 0);
  // Counts the chained pieces too: two faces in the leaf's list give four entries.
  EXPECT_EQ(bsp.leafs[1].marksurface_count, 4);
  EXPECT_EQ(bsp.leafs[2].first_marksurface, 4);
  EXPECT_EQ(bsp.leafs[2].marksurface_count, 1);
}

TEST_F(Writer, ModelsTakeConsecutiveFaceRangesAndNodeFaceRanges) {
  Node *world = Decision(0, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  world->firstfileface = 0;
  world->filefacecount = 3;
  bsp.numfaces = 3;  // as written by the face writer just before
  EmitTreePlanes(world);
  EmitDrawTree(world);
  Node *door = Decision(1, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  door->firstfileface = 3;
  door->filefacecount = 2;
  // The running total after the door's two faces, 3 + 2, not the count of this model alone.
  bsp.numfaces = 5;
  EmitTreePlanes(door);
  EmitDrawTree(door);
  EXPECT_EQ(bsp.models[0].first_face, 0);
  EXPECT_EQ(bsp.models[0].face_count, 3);
  EXPECT_EQ(bsp.models[1].first_face, 3);
  EXPECT_EQ(bsp.models[1].face_count, 2);
  // Node numbers run on across models; the world's single node took index 0.
  EXPECT_EQ(bsp.models[1].head_nodes[0], 1);
  EXPECT_EQ(bsp.nodes[1].first_face, 3);
  EXPECT_EQ(bsp.nodes[1].face_count, 2);
  EXPECT_EQ(bsp.nodes[1].children[0], -3);  // leaf 2: the leafs of both models are consecutive
}

TEST_F(Writer, ASingleLeafDrawingTreeGetsOneNodeOverItsLeaf) {
  Node *head = Leaf(LEAF_EMPTY);
  head->boxmin = V(-40, -40, -40);
  head->boxmax = V(40, 40, 40);
  EmitTreePlanes(head);
  EmitDrawTree(head);
  const BspModel &m = bsp.models[0];
  ASSERT_EQ(bsp.numnodes, 1);
  EXPECT_EQ(m.head_nodes[0], 0);
  EXPECT_EQ(m.vis_leaf_count, 1);
  EXPECT_EQ(bsp.numleafs, 2);
  // Both children are ~1, so whichever side of the plane a point is on, the walk ends in leaf 1.
  EXPECT_EQ(bsp.nodes[0].children[0], -2);
  EXPECT_EQ(bsp.nodes[0].children[1], -2);
  EXPECT_EQ(bsp.nodes[0].face_count, 0);
  // The tree has no plane of its own, so one with normal x = 1 has to be in the table for this
  // node. The assert stops the test before the index is used below.
  ASSERT_LT(bsp.nodes[0].plane_index, bsp.numplanes);
  EXPECT_EQ(bsp.planes[bsp.nodes[0].plane_index].normal[0], 1.0f);
  EXPECT_EQ(bsp.nodes[0].bounds_min[0], -40);
}

TEST_F(Writer, ClipNodesArePreOrderWithContentsChildren) {
  Node *head = Decision(0, Decision(1, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID)),
                        Decision(2, Leaf(LEAF_SOLID), Leaf(LEAF_EMPTY)));
  // A nonzero start shows that child links are indexes into the whole table and not relative to
  // the tree: the head is 5 and its children 6 and 7.
  bsp.numclipnodes = 5;  // earlier clip nodes of the pass
  EmitTreePlanes(head);
  EmitClipNodes(head);  // frees the tree
  RecordClipModel(1);
  ASSERT_EQ(bsp.numclipnodes, 8);
  EXPECT_EQ(bsp.clipnodes[5].plane_index, 0);
  EXPECT_EQ(bsp.clipnodes[5].children[0], 6);
  EXPECT_EQ(bsp.clipnodes[5].children[1], 7);
  // Clip nodes hold the leaf's contents code directly, where drawing nodes hold a complemented
  // leaf index.
  EXPECT_EQ(bsp.clipnodes[6].children[0], LEAF_EMPTY);
  EXPECT_EQ(bsp.clipnodes[6].children[1], LEAF_SOLID);
  EXPECT_EQ(bsp.clipnodes[7].plane_index, 2);
  EXPECT_EQ(bsp.clipnodes[7].children[0], LEAF_SOLID);
  EXPECT_EQ(bsp.clipnodes[7].children[1], LEAF_EMPTY);
  EXPECT_EQ(bsp.nummodels, 1);
  EXPECT_EQ(bsp.models[0].head_nodes[1], 5);
  EXPECT_EQ(bsp.models[0].head_nodes[0], 0);
}

TEST_F(Writer, ASingleLeafClipTreeGetsOneClipNodeOfItsContents) {
  EmitClipNodes(Leaf(LEAF_SOLID));
  RecordClipModel(2);
  ASSERT_EQ(bsp.numclipnodes, 1);
  EXPECT_EQ(bsp.models[0].head_nodes[2], 0);
  EXPECT_EQ(bsp.clipnodes[0].children[0], LEAF_SOLID);
  EXPECT_EQ(bsp.clipnodes[0].children[1], LEAF_SOLID);
  // EmitTreePlanes was not called, so the plane named here must have been added while the clip
  // node was written.
  EXPECT_LT(bsp.clipnodes[0].plane_index, bsp.numplanes);
}

TEST_F(Writer, DrawingTreesCopiedAsClipHullsKeepTheirShapeWithCollisionContents) {
  // World: plane 0 splits sky (front) from a node whose front is water and
  // back is solid; then a door model of one node.
  Node *world = Decision(0, Leaf(LEAF_SKY), Decision(1, Leaf(LEAF_WATER), Leaf(LEAF_SOLID)));
  EmitTreePlanes(world);
  EmitDrawTree(world);
  Node *door = Decision(2, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  EmitTreePlanes(door);
  EmitDrawTree(door);

  EmitDrawTreeClipHulls();
  // One clip node per drawing node, 2 for the world and 1 for the door. Hulls 1 and 2 share this
  // one copy, so their head nodes are equal.
  ASSERT_EQ(bsp.numclipnodes, 3);
  EXPECT_EQ(bsp.models[0].head_nodes[1], 0);
  EXPECT_EQ(bsp.models[0].head_nodes[2], 0);
  EXPECT_EQ(bsp.models[1].head_nodes[1], 2);
  EXPECT_EQ(bsp.models[1].head_nodes[2], 2);
  EXPECT_EQ(bsp.clipnodes[0].plane_index, bsp.nodes[0].plane_index);
  EXPECT_EQ(bsp.clipnodes[0].children[0], LEAF_SOLID);  // sky stops movement
  EXPECT_EQ(bsp.clipnodes[0].children[1], 1);
  EXPECT_EQ(bsp.clipnodes[1].children[0], LEAF_EMPTY);  // water does not
  EXPECT_EQ(bsp.clipnodes[1].children[1], LEAF_SOLID);
  EXPECT_EQ(bsp.clipnodes[2].plane_index, bsp.nodes[2].plane_index);
  EXPECT_EQ(bsp.clipnodes[2].children[0], LEAF_EMPTY);
}

TEST_F(Writer, FullTablesAreFatalAndNameTheirLimit) {
  struct Case {
    const char *want;
    std::function<void()> fill;
    bool draw;  // else a clip tree
  } cases[] = {
      {"numnodes == MAX_MAP_NODES", [] { bsp.numnodes = MAX_MAP_NODES; }, true},
      {"nummodels == MAX_MAP_MODELS", [] { bsp.nummodels = MAX_MAP_MODELS; }, true},
      {"numleafs == MAX_MAP_LEAFS", [] { bsp.numleafs = MAX_LEAF_RECORDS; }, true},
      {"nummarksurfaces == MAX_MAP_MARKSURFACES",
       [] { bsp.nummarksurfaces = MAX_MAP_MARKSURFACES; }, true},
      {"numclipnodes == MAX_MAP_CLIPNODES", [] { bsp.numclipnodes = MAX_MAP_CLIPNODES; }, false},
  };
  for (const Case &c : cases) {
    // Every case starts from fresh tables, since the one before left a table full and stopped part
    // way through a tree.
    SetUp();
    // This tree needs a slot in each table under test: nodes, an empty leaf, a face for the
    // marksurfaces, and clip nodes.
    Node *head = Decision(0, Leaf(LEAF_EMPTY, {FaceWithFileface(0)}),
                          Decision(1, Leaf(LEAF_SOLID), Leaf(LEAF_EMPTY)));
    EmitTreePlanes(head);
    // Filled only after the planes are written, so that the limit under test is the one reached.
    c.fill();
    EXPECT_EQ(ExpectFatal([&] { c.draw ? EmitDrawTree(head) : EmitClipNodes(head); }), c.want);
  }
  SetUp();
  bsp.nummodels = MAX_MAP_MODELS;
  EXPECT_EQ(ExpectFatal([] { RecordClipModel(1); }), "nummodels == MAX_MAP_MODELS");
}

TEST_F(Writer, TheLastLeafAndClipNodeOfTheTablesCanBeWritten) {
  // Leaves one free record. The empty leaf takes it, and the solid one needs none because it
  // points at leaf 0.
  bsp.numleafs = MAX_LEAF_RECORDS - 1;
  Node *head = Decision(0, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID));
  EmitTreePlanes(head);
  EmitDrawTree(head);
  EXPECT_EQ(bsp.numleafs, MAX_LEAF_RECORDS);
  // The complement is narrowed to 16 bits, as the child field stores it, so the highest leaf index
  // must survive that conversion.
  EXPECT_EQ(bsp.nodes[0].children[0], (int16_t) ~(MAX_LEAF_RECORDS - 1));
  bsp.numclipnodes = MAX_MAP_CLIPNODES - 1;
  EmitClipNodes(Decision(0, Leaf(LEAF_EMPTY), Leaf(LEAF_SOLID)));
  EXPECT_EQ(bsp.numclipnodes, MAX_MAP_CLIPNODES);
}

}  // namespace
