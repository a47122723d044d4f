// The shortest leak trail. The flood's own trail follows the depth-first
// order in which it found the leak, which can wander through the whole level
// before it reaches the entity; a designer who follows this one from the
// entity meets the hole at once.
#include "compiler/leakpath.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "compiler/outside.h"

namespace {

bool Passable(const Node *leaf) {
  return leaf->contents != LEAF_SOLID && leaf->contents != LEAF_SKY;
}

double Distance(const Vector3 &a, const Vector3 &b) {
  const double dx = (double)a[0] - b[0], dy = (double)a[1] - b[1], dz = (double)a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A state of the search: standing at portal p's trail point, in the leaf on
// its side `side` (p->sidenode[side]), having crossed p into it.
struct Search {
  std::unordered_map<const Portal *, int> ids;
  std::vector<const Portal *> portals;
  std::vector<Vector3> points;  // trail point per portal id
  std::vector<double> dist;     // per state (2 per portal), -1 while unreached
  std::vector<int> prev;        // per state: the state before it, -1 from the entity
  std::vector<char> done;

  int State(const Portal *p, int side) {
    auto it = ids.find(p);
    int id;
    if (it == ids.end()) {
      id = (int)portals.size();
      ids.emplace(p, id);
      portals.push_back(p);
      points.push_back(PortalTrailPoint(p->winding));
      dist.insert(dist.end(), {-1.0, -1.0});
      prev.insert(prev.end(), {-1, -1});
      done.insert(done.end(), {0, 0});
    } else {
      id = it->second;
    }
    return 2 * id + side;
  }
};

}  // namespace

void WriteShortestLeakTrail(FILE *file, Node *occupant_leaf, const Vector3 &origin,
                            Node *void_node) {
  if (!file || !occupant_leaf) return;
  Search s;
  // Open states by (length, order of reaching): ties go to the first found.
  using Item = std::pair<double, std::pair<uint64_t, int>>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  uint64_t order = 0;

  // from is a copy: State() may grow the point list while the leaf is expanded.
  auto expand = [&](const Node *leaf, const Vector3 from, double length, int from_state) {
    for (const Portal *p = leaf->portals; p;) {
      const int here = p->sidenode[0] == leaf ? 0 : 1;
      const Node *other = p->sidenode[1 - here];
      const Portal *next = p->sidenext[here];
      if (other == void_node || Passable(other)) {
        const int state = s.State(p, 1 - here);
        const double d = length + Distance(from, s.points[(size_t)state / 2]);
        if (!s.done[(size_t)state] && (s.dist[(size_t)state] < 0 || d < s.dist[(size_t)state])) {
          s.dist[(size_t)state] = d;
          s.prev[(size_t)state] = from_state;
          open.push({d, {order++, state}});
        }
      }
      p = next;
    }
  };

  expand(occupant_leaf, origin, 0.0, -1);
  int goal = -1;
  while (!open.empty()) {
    const Item item = open.top();
    open.pop();
    const int state = item.second.second;
    if (s.done[(size_t)state] || item.first != s.dist[(size_t)state]) continue;
    s.done[(size_t)state] = 1;
    const Portal *p = s.portals[(size_t)state / 2];
    const Node *leaf = p->sidenode[state % 2];
    if (leaf == void_node) {
      goal = state;
      break;
    }
    expand(leaf, s.points[(size_t)state / 2], item.first, state);
  }
  if (goal < 0) return;

  std::vector<Vector3> path;
  for (int state = goal; state >= 0; state = s.prev[(size_t)state])
    path.push_back(s.points[(size_t)state / 2]);
  path.push_back(origin);
  for (size_t i = path.size() - 1; i > 0; i--) WriteTrailSegment(file, path[i], path[i - 1]);
}
