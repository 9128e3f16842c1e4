/*
 * Builds the world's triangles once in memory, copies them into one vertex buffer and draws them
 * each frame with a car built afresh. The constructor fills flat_ with the ground and then the
 * track, and solid_ with what stands beside it. Upload stores flat_ first and solid_ after it;
 * Draw finds the split from the vectors' sizes, so they must not change after Upload. Geometry is
 * worked out in ground coordinates plus a height, and At turns these into the host's axes.
 */
#include "scene.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kTrackHalfWidth = 5.0;
constexpr double kKerb = 0.8;
constexpr double kStep = 3.0;          // track sampling along the path
constexpr double kGroundHalf = 1.0e5;  // far edge 0.0015 deg under the horizon at eye height 2.5

D3DCOLOR Rgb(int r, int g, int b) {
    return D3DCOLOR_XRGB(r, g, b);
}

}  // namespace

// With yUp_, At(1, 2, 0.5) gives (2, 0.5, 1); without it, (1, 2, 0.5).
SceneVertex Scene::At(double gx, double gy, double h, D3DCOLOR c) const {
    // Host B's ground is (z, x) with y up; host A's (x, y) with z up.
    if (yUp_) return {float(gy), float(h), float(gx), c};
    return {float(gx), float(gy), float(h), c};
}

// Splits along the diagonal a-c, so the corners must follow the outline in order. Six vertices per
// quad keep the vectors' sizes divisible by three, as Draw's triangle counts need.
void Scene::Quad(std::vector<SceneVertex>& out, const SceneVertex& a, const SceneVertex& b,
                 const SceneVertex& c, const SceneVertex& d) const {
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
    out.push_back(a);
    out.push_back(c);
    out.push_back(d);
}

void Scene::Box(std::vector<SceneVertex>& out, double gx, double gy, double heading, double len,
                double wid, double h0, double h1, D3DCOLOR top, D3DCOLOR side) const {
    // (fx, fy) is half the length along the heading, (sx, sy) half the width across it. Corners
    // run front +s, rear +s, rear -s, front -s, so walls 0 and 2 are the long sides and 1 and 3
    // the rear and front.
    const double fx = std::cos(heading) * len / 2, fy = std::sin(heading) * len / 2;
    const double sx = -std::sin(heading) * wid / 2, sy = std::cos(heading) * wid / 2;
    const double cx[4] = {gx + fx + sx, gx - fx + sx, gx - fx - sx, gx + fx - sx};
    const double cy[4] = {gy + fy + sy, gy - fy + sy, gy - fy - sy, gy + fy - sy};
    // Rear and front get half the side colour. The mask clears each channel's lowest bit so the
    // shift cannot spill into the next channel, and alpha is put back: (204, 160, 24) becomes
    // (102, 80, 12).
    D3DCOLOR shade[4] = {side, (side & 0xFEFEFE) >> 1 | 0xFF000000, side,
                         (side & 0xFEFEFE) >> 1 | 0xFF000000};
    for (int i = 0; i < 4; ++i) {
        int j = (i + 1) % 4;
        Quad(out, At(cx[i], cy[i], h0, shade[i]), At(cx[j], cy[j], h0, shade[i]),
             At(cx[j], cy[j], h1, shade[i]), At(cx[i], cy[i], h1, shade[i]));
    }
    Quad(out, At(cx[0], cy[0], h1, top), At(cx[1], cy[1], h1, top), At(cx[2], cy[2], h1, top),
         At(cx[3], cy[3], h1, top));
}

void Scene::Ground(double cx, double cy) {
    // The plane in a grid of tiles (small triangles clip well), then a checker near the track.
    const D3DCOLOR grass = Rgb(84, 138, 62), dark = Rgb(74, 124, 54);
    const int n = 8;
    const double tile = 2 * kGroundHalf / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double x0 = cx - kGroundHalf + i * tile, y0 = cy - kGroundHalf + j * tile;
            Quad(flat_, At(x0, y0, 0, grass), At(x0 + tile, y0, 0, grass),
                 At(x0 + tile, y0 + tile, 0, grass), At(x0, y0 + tile, 0, grass));
        }
    const double cell = 60, reach = 700;
    // Starting at a multiple of the cell size ties the checker to the world, not to the centre: cx
    // = 130 gives -570 / 60 = -9.5, floored to -10, so x starts at -600.
    for (double x = std::floor((cx - reach) / cell) * cell; x < cx + reach; x += cell)
        for (double y = std::floor((cy - reach) / cell) * cell; y < cy + reach; y += cell) {
            if ((static_cast<long>(std::floor(x / cell)) +
                 static_cast<long>(std::floor(y / cell))) &
                1)
                continue;
            Quad(flat_, At(x, y, 0, dark), At(x + cell, y, 0, dark),
                 At(x + cell, y + cell, 0, dark), At(x, y + cell, 0, dark));
        }
    groundVerts_ = flat_.size();
}

void Scene::Track(const std::vector<Row>& rows) {
    // The car's path: the targets on the ground, resampled; a jump (a respawn) breaks it.
    struct P {
        double x, y;
    };
    // Starts with one empty piece, so back() is valid from the first row.
    std::vector<std::vector<P>> pieces(1);
    for (const Row& r : rows) {
        P p = yUp_ ? P{r.target.z, r.target.x} : P{r.target.x, r.target.y};
        auto& cur = pieces.back();
        if (cur.empty()) {
            cur.push_back(p);
            continue;
        }
        // Measured from the last kept point, not the last row, so slow movement adds up: rows 1
        // apart keep every third one. Kept neighbours are 3 to 20 apart, so a segment's length is
        // never zero.
        double d = std::hypot(p.x - cur.back().x, p.y - cur.back().y);
        if (d > 20) {
            pieces.push_back({p});
        } else if (d >= kStep) {
            cur.push_back(p);
        }
    }
    const D3DCOLOR asphalt = Rgb(72, 72, 78), red = Rgb(196, 36, 32), white = Rgb(236, 236, 230);
    const D3DCOLOR postA = Rgb(240, 240, 240), postB = Rgb(30, 30, 30);
    const D3DCOLOR trunk = Rgb(96, 66, 38), crown = Rgb(36, 96, 44), crownTop = Rgb(52, 120, 56);
    double along = 0, nextPost = 0, nextTree = 10;
    int postSide = 0;
    for (const auto& pc : pieces) {
        for (size_t i = 1; i < pc.size(); ++i) {
            const P a = pc[i - 1], b = pc[i];
            double dx = b.x - a.x, dy = b.y - a.y, l = std::hypot(dx, dy);
            double nx = -dy / l, ny = dx / l;
            // Normals at both ends, averaged with the neighbours', so pieces join without gaps.
            auto normalAt = [&](size_t k) {
                // At a piece's ends the index stays put, and the normal comes from the single
                // segment there.
                size_t k0 = k > 0 ? k - 1 : k, k1 = k + 1 < pc.size() ? k + 1 : k;
                double ex = pc[k1].x - pc[k0].x, ey = pc[k1].y - pc[k0].y, el = std::hypot(ex, ey);
                return P{-ey / el, ex / el};
            };
            P na = normalAt(i - 1), nb = normalAt(i);
            const double w = kTrackHalfWidth, k = kTrackHalfWidth + kKerb;
            Quad(flat_, At(a.x + na.x * w, a.y + na.y * w, 0, asphalt),
                 At(b.x + nb.x * w, b.y + nb.y * w, 0, asphalt),
                 At(b.x - nb.x * w, b.y - nb.y * w, 0, asphalt),
                 At(a.x - na.x * w, a.y - na.y * w, 0, asphalt));
            // One colour per segment, by the distance at its start: 4.0 / 3 truncates to 1, red;
            // 7.5 / 3 to 2, white.
            D3DCOLOR kc = (static_cast<long>(along / 3.0) & 1) ? red : white;
            for (double s : {1.0, -1.0}) {
                Quad(flat_, At(a.x + s * na.x * w, a.y + s * na.y * w, 0, kc),
                     At(b.x + s * nb.x * w, b.y + s * nb.y * w, 0, kc),
                     At(b.x + s * nb.x * k, b.y + s * nb.y * k, 0, kc),
                     At(a.x + s * na.x * k, a.y + s * na.y * k, 0, kc));
            }
            along += l;
            double heading = std::atan2(dy, dx);
            // The mark moves in fixed steps, so spacing does not drift. Segments are at most 20
            // long, less than the step, so one pair per segment keeps up.
            if (along >= nextPost) {
                nextPost += 24;
                // The increment must come before pc2 reads postSide. The first pair has light tops
                // and dark sides, the next the reverse.
                const D3DCOLOR pc1 = (++postSide & 1) ? postA : postB;
                const D3DCOLOR pc2 = (postSide & 1) ? postB : postA;
                for (double s : {1.0, -1.0})
                    Box(solid_, b.x + s * nx * 8, b.y + s * ny * 8, heading, 0.3, 0.3, 0, 1.3, pc1,
                        pc2);
            }
            if (along >= nextTree) {
                nextTree += 37;
                // The side comes from the whole distance's parity, so the same rows give the same
                // trees: 11.4 is odd and goes to the normal's side.
                double s = (static_cast<long>(along) & 1) ? 1.0 : -1.0;
                double tx = b.x + s * nx * 16, ty = b.y + s * ny * 16;
                Box(solid_, tx, ty, heading, 0.5, 0.5, 0, 0.8, trunk, trunk);
                Box(solid_, tx, ty, heading + 0.7, 2.4, 2.4, 0.8, 2.1, crownTop, crown);
            }
        }
    }
}

Scene::Scene(const std::vector<Row>& rows, bool yUp) : yUp_(yUp) {
    double sx = 0, sy = 0;
    for (const Row& r : rows) {
        sx += yUp ? r.target.z : r.target.x;
        sy += yUp ? r.target.x : r.target.y;
    }
    // Without rows the divisor is 1 and the ground is centred on the origin.
    const double n = rows.empty() ? 1.0 : static_cast<double>(rows.size());
    // Ground must come before Track: flat_ is painted in order without depth, and later quads
    // cover earlier ones.
    Ground(sx / n, sy / n);
    Track(rows);
}

// On false, vb_ may still be set if only the lock failed, so Release is still needed. The managed
// pool keeps the contents across a device reset.
bool Scene::Upload(IDirect3DDevice9* dev) {
    const size_t n = flat_.size() + solid_.size();
    if (FAILED(dev->CreateVertexBuffer(static_cast<UINT>(n * sizeof(SceneVertex)),
                                       D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                       D3DPOOL_MANAGED, &vb_, nullptr)))
        return false;
    void* p = nullptr;
    if (FAILED(vb_->Lock(0, 0, &p, 0))) return false;
    std::memcpy(p, flat_.data(), flat_.size() * sizeof(SceneVertex));
    std::memcpy(static_cast<char*>(p) + flat_.size() * sizeof(SceneVertex), solid_.data(),
                solid_.size() * sizeof(SceneVertex));
    vb_->Unlock();
    return true;
}

void Scene::Draw(IDirect3DDevice9* dev, const Row& row, const Row* next) {
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // Set again on each call because DrawPrimitiveUP below clears stream 0.
    dev->SetStreamSource(0, vb_, 0, sizeof(SceneVertex));
    // Ground and track lie in one plane: painted in order, no depth.
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(flat_.size() / 3));
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // solid_ is empty when no piece has two points, and a draw of zero primitives is not a valid
    // call.
    if (!solid_.empty())
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(flat_.size()),
                           static_cast<UINT>(solid_.size() / 3));
    // The car under the camera's target, pointing where it goes next (or away from the eye
    // when it stands still).
    auto ground = [&](const Vec3f& v, double* x, double* y) {
        *x = yUp_ ? v.z : v.x;
        *y = yUp_ ? v.x : v.y;
    };
    double gx, gy, hx, hy;
    ground(row.target, &gx, &gy);
    if (next) ground(next->target, &hx, &hy);
    if (!next || std::hypot(hx - gx, hy - gy) <= 1e-4) {
        ground(row.eye, &hx, &hy);
        // Mirrors the eye through the target, so the heading runs from eye to target: target 10
        // and eye 4 give 16, a difference of +6.
        hx = 2 * gx - hx, hy = 2 * gy - hy;
    }
    const double heading = std::atan2(hy - gy, hx - gx);
    std::vector<SceneVertex> car;
    car.reserve(72);
    Box(car, gx, gy, heading, 4.2, 1.9, 0.15, 0.75, D3DCOLOR_XRGB(226, 188, 40),
        D3DCOLOR_XRGB(204, 160, 24));
    // The upper box stands on the body's top at 0.75, set back 0.4 along the heading.
    Box(car, gx - std::cos(heading) * 0.4, gy - std::sin(heading) * 0.4, heading, 2.0, 1.6, 0.75,
        1.2, D3DCOLOR_XRGB(60, 70, 90), D3DCOLOR_XRGB(40, 48, 64));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(car.size() / 3), car.data(),
                         sizeof(SceneVertex));
}

// Clearing the pointer makes a second call do nothing.
void Scene::Release() {
    if (vb_) vb_->Release();
    vb_ = nullptr;
}
