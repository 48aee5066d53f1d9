// RTree.h: a two-dimensional R-tree of integer rectangles (at most 6, at least 2 branches a node, quadratic split)
// whose leaf entries are pointers, with its nodes taken from blocks (small at first, then up to a fixed size)
// through a free list.
//
// The collision tree files instance bounding boxes in it. Areas are single-precision floats (max - min, no +1) and
// rectangles whose edges touch overlap, so a one-pixel box {x, y, x, y} still meets its neighbours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct RTreeRect {
    int32_t minX, minY, maxX, maxY;
};

inline bool RTreeRect_Overlap(const RTreeRect& a, const RTreeRect& b) {
    return a.maxX >= b.minX && b.maxX >= a.minX && a.maxY >= b.minY && b.maxY >= a.minY;
}
inline RTreeRect RTreeRect_Combine(const RTreeRect& a, const RTreeRect& b) {
    return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY, a.maxX > b.maxX ? a.maxX : b.maxX,
            a.maxY > b.maxY ? a.maxY : b.maxY};
}
inline float RTreeRect_Area(const RTreeRect& r) { return float(r.maxX - r.minX) * float(r.maxY - r.minY); }

// A line for the line search: a start at its left end, a width xe - xs >= 0 and a signed height.
struct RTreeLine {
    float xs, ys, xe, ye;
};
inline RTreeLine RTreeLine_Make(float ax, float ay, float bx, float by) {
    return ax <= bx ? RTreeLine{ax, ay, bx, by} : RTreeLine{bx, by, ax, ay};
}
// Whether the line crosses the rectangle (pixel rectangles: a rectangle covers up to max + 1).
bool RTreeLine_Crosses(const RTreeRect& r, RTreeLine line);

template <class DATA>
class RTree {
public:
    static constexpr int MAXNODES = 6;
    static constexpr int MINNODES = 2;

    struct Node;
    struct Branch {
        RTreeRect rect;
        void* ptr; // the child node in an internal node, the DATA in a leaf
    };
    struct Node {
        int32_t count;
        int32_t level; // 0 leaf
        Branch branch[MAXNODES];
        Node* Child(int i) const { return static_cast<Node*>(branch[i].ptr); }
    };

    // Called for each leaf entry the search meets; false stops the search.
    using SearchCallback = bool (*)(DATA data, void* context);
    using LineCallback = bool (*)(DATA data, void* context, const RTreeRect& rect, const RTreeLine& line);

    explicit RTree(int poolSize = 1024) : m_poolSize(poolSize < 1 ? 1 : poolSize) {
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree() {
        for (Node* block : m_blocks) delete[] block;
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    void Insert(const RTreeRect& rect, DATA data) {
        Branch b{rect, static_cast<void*>(data)};
        InsertRect(b, 0);
    }

    // Removes the entry holding data, looking only under branches that overlap rect. False when not found.
    bool Remove(const RTreeRect& rect, DATA data) {
        std::vector<Node*> reinsert;
        if (RemoveRec(rect, static_cast<void*>(data), m_root, reinsert)) return false;
        for (Node* n : reinsert) {
            for (int i = 0; i < n->count; i++) InsertRect(n->branch[i], n->level);
            FreeNode(n);
        }
        if (m_root->level > 0 && m_root->count == 1) {
            Node* old = m_root;
            m_root = old->Child(0);
            FreeNode(old);
        }
        return true;
    }

    // Removes data wherever it is filed (a stored rectangle that no longer matches what the caller knows).
    bool RemoveAnywhere(DATA data) { return Remove(RTreeRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, data); }

    int Search(const RTreeRect& rect, SearchCallback callback, void* context) const {
        int hits = 0;
        SearchRec(m_root, rect, callback, context, hits);
        return hits;
    }

    int SearchLine(float ax, float ay, float bx, float by, LineCallback callback, void* context) const {
        int hits = 0;
        const RTreeLine line = RTreeLine_Make(ax, ay, bx, by);
        SearchLineRec(m_root, line, callback, context, hits);
        return hits;
    }

    const Node* Root() const { return m_root; }
    int RootLevel() const { return m_root->level; }
    int LiveNodes() const { return m_live; }

    // Visits every node, parents before children (tests check the tree's shape with it).
    template <class F>
    void ForEachNode(F&& fn) const {
        Visit(m_root, nullptr, -1, fn);
    }

private:
    int m_poolSize;
    std::vector<Node*> m_blocks;
    int m_nextInBlock = 0;
    // Nodes in the newest block. Blocks start small and double up to the pool size: a room's tree often holds a
    // handful of instances, and a first block of 1,024 nodes (150 KB, cleared) was paid by every tree made.
    int m_blockSize = 0;
    static constexpr int kFirstBlock = 16;
    Node* m_free = nullptr;
    Node* m_root = nullptr;
    int m_live = 0;

    Node* AllocNode() {
        Node* n;
        if (m_free) {
            n = m_free;
            m_free = *reinterpret_cast<Node**>(n);
        } else {
            if (m_blocks.empty() || m_nextInBlock == m_blockSize) {
                m_blockSize =
                    m_blocks.empty() ? std::min(kFirstBlock, m_poolSize) : std::min(2 * m_blockSize, m_poolSize);
                m_blocks.push_back(new Node[size_t(m_blockSize)]);
                m_nextInBlock = 0;
            }
            n = &m_blocks.back()[m_nextInBlock++];
        }
        n->count = 0;
        n->level = -1;
        m_live++;
        return n;
    }
    void FreeNode(Node* n) {
        *reinterpret_cast<Node**>(n) = m_free;
        m_free = n;
        m_live--;
    }

    static RTreeRect NodeCover(const Node* n) {
        RTreeRect r = n->branch[0].rect;
        for (int i = 1; i < n->count; i++) r = RTreeRect_Combine(r, n->branch[i].rect);
        return r;
    }

    static int PickBranch(const RTreeRect& rect, const Node* n) {
        int best = 0;
        float bestIncrease = 0, bestArea = 0;
        for (int i = 0; i < n->count; i++) {
            const float area = RTreeRect_Area(n->branch[i].rect);
            const float increase = RTreeRect_Area(RTreeRect_Combine(rect, n->branch[i].rect)) - area;
            if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
                best = i;
                bestIncrease = increase;
                bestArea = area;
            }
        }
        return best;
    }

    // Adds the branch; true when the node split (the other half in *newNode).
    bool AddBranch(const Branch& b, Node* n, Node** newNode) {
        if (n->count < MAXNODES) {
            n->branch[n->count++] = b;
            return false;
        }
        Split(n, b, newNode);
        return true;
    }

    static void Disconnect(Node* n, int i) {
        n->branch[i] = n->branch[n->count - 1];
        n->count--;
    }

    // Quadratic split of the full node and one more branch into two groups of at least MINNODES.
    void Split(Node* n, const Branch& extra, Node** newNode) {
        constexpr int TOTAL = MAXNODES + 1;
        constexpr int CAP = TOTAL - MINNODES;
        Branch all[TOTAL];
        for (int i = 0; i < MAXNODES; i++) all[i] = n->branch[i];
        all[MAXNODES] = extra;
        float area[TOTAL];
        for (int i = 0; i < TOTAL; i++) area[i] = RTreeRect_Area(all[i].rect);

        int group[TOTAL];
        for (int& g : group) g = -1;
        int seed0 = 0, seed1 = 1;
        float worst = 0;
        bool first = true;
        for (int i = 0; i < TOTAL - 1; i++)
            for (int j = i + 1; j < TOTAL; j++) {
                const float waste = RTreeRect_Area(RTreeRect_Combine(all[i].rect, all[j].rect)) - area[i] - area[j];
                if (first || waste > worst) {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                    first = false;
                }
            }
        int count[2] = {1, 1};
        RTreeRect cover[2] = {all[seed0].rect, all[seed1].rect};
        group[seed0] = 0;
        group[seed1] = 1;
        int assigned = 2;

        while (assigned < TOTAL && count[0] < CAP && count[1] < CAP) {
            int chosen = -1, chosenGroup = 0;
            float biggest = -1;
            for (int i = 0; i < TOTAL; i++) {
                if (group[i] >= 0) continue;
                const float g0 = RTreeRect_Area(RTreeRect_Combine(all[i].rect, cover[0])) - RTreeRect_Area(cover[0]);
                const float g1 = RTreeRect_Area(RTreeRect_Combine(all[i].rect, cover[1])) - RTreeRect_Area(cover[1]);
                const float diff = g1 - g0;
                const int pref = diff < 0 ? 1 : 0;
                const float mag = diff < 0 ? -diff : diff;
                if (chosen < 0 || mag > biggest || (mag == biggest && count[pref] < count[chosenGroup])) {
                    chosen = i;
                    biggest = mag;
                    chosenGroup = pref;
                }
            }
            group[chosen] = chosenGroup;
            cover[chosenGroup] = RTreeRect_Combine(cover[chosenGroup], all[chosen].rect);
            count[chosenGroup]++;
            assigned++;
        }
        if (assigned < TOTAL) {
            const int rest = count[0] < CAP ? 0 : 1;
            for (int i = 0; i < TOTAL; i++)
                if (group[i] < 0) group[i] = rest;
        }

        Node* other = AllocNode();
        other->level = n->level;
        n->count = 0;
        for (int i = 0; i < TOTAL; i++) {
            Node* to = group[i] == 0 ? n : other;
            to->branch[to->count++] = all[i];
        }
        *newNode = other;
    }

    // Inserts a branch at the given level; true when n split (the other half in *newNode).
    bool InsertRec(const Branch& b, Node* n, Node** newNode, int level) {
        if (n->level > level) {
            const int i = PickBranch(b.rect, n);
            Node* other = nullptr;
            if (!InsertRec(b, n->Child(i), &other, level)) {
                n->branch[i].rect = RTreeRect_Combine(b.rect, n->branch[i].rect);
                return false;
            }
            n->branch[i].rect = NodeCover(n->Child(i));
            return AddBranch(Branch{NodeCover(other), other}, n, newNode);
        }
        return AddBranch(b, n, newNode);
    }

    void InsertRect(const Branch& b, int level) {
        Node* other = nullptr;
        if (InsertRec(b, m_root, &other, level)) {
            Node* root = AllocNode();
            root->level = m_root->level + 1;
            root->branch[0] = Branch{NodeCover(m_root), m_root};
            root->branch[1] = Branch{NodeCover(other), other};
            root->count = 2;
            m_root = root;
        }
    }

    // False when removed (the convention of the classic algorithm: "not found" is true).
    bool RemoveRec(const RTreeRect& rect, void* data, Node* n, std::vector<Node*>& reinsert) {
        if (n->level > 0) {
            for (int i = 0; i < n->count; i++) {
                if (!RTreeRect_Overlap(rect, n->branch[i].rect)) continue;
                Node* child = n->Child(i);
                if (RemoveRec(rect, data, child, reinsert)) continue;
                if (child->count >= MINNODES)
                    n->branch[i].rect = NodeCover(child);
                else {
                    reinsert.push_back(child);
                    Disconnect(n, i);
                }
                return false;
            }
            return true;
        }
        for (int i = 0; i < n->count; i++)
            if (n->branch[i].ptr == data) {
                Disconnect(n, i);
                return false;
            }
        return true;
    }

    bool SearchRec(const Node* n, const RTreeRect& rect, SearchCallback cb, void* ctx, int& hits) const {
        for (int i = 0; i < n->count; i++) {
            if (!RTreeRect_Overlap(rect, n->branch[i].rect)) continue;
            if (n->level > 0) {
                if (!SearchRec(n->Child(i), rect, cb, ctx, hits)) return false;
            } else {
                hits++;
                if (cb && !cb(static_cast<DATA>(n->branch[i].ptr), ctx)) return false;
            }
        }
        return true;
    }

    bool SearchLineRec(const Node* n, const RTreeLine& line, LineCallback cb, void* ctx, int& hits) const {
        for (int i = 0; i < n->count; i++) {
            if (!RTreeLine_Crosses(n->branch[i].rect, line)) continue;
            if (n->level > 0) {
                if (!SearchLineRec(n->Child(i), line, cb, ctx, hits)) return false;
            } else {
                hits++;
                if (cb && !cb(static_cast<DATA>(n->branch[i].ptr), ctx, n->branch[i].rect, line)) return false;
            }
        }
        return true;
    }

    template <class F>
    void Visit(const Node* n, const Node* parent, int slot, F& fn) const {
        fn(n, parent, slot);
        if (n->level > 0)
            for (int i = 0; i < n->count; i++) Visit(n->Child(i), n, i, fn);
    }
};
