// The render host's world: a flat sky, a ground plane reaching the horizon, the track of the lap
// as a ribbon with kerbs, posts and trees beside it, and the car as a box. Everything stands
// lower than the chase camera's eye, so the sky's lower edge is exactly the horizon.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "../hosts/host_drive.h"

// The one colour nothing but the sky uses.
constexpr uint8_t kSkyR = 112, kSkyG = 168, kSkyB = 226;

struct SceneVertex {
    float x, y, z;
    D3DCOLOR colour;
};

class Scene {
  public:
    // yUp: host B's world (y up, ground on z/x); otherwise z up. The track follows the targets
    // of the trace's rows, on the ground.
    Scene(const std::vector<Row>& rows, bool yUp);
    bool Upload(IDirect3DDevice9* dev);
    // Draws the frame for `row` (the car under its target) with the view already set.
    void Draw(IDirect3DDevice9* dev, const Row& row, const Row* next);
    void Release();

  private:
    bool yUp_;
    std::vector<SceneVertex> flat_;   // ground and track layers, drawn in order without depth
    std::vector<SceneVertex> solid_;  // posts and trees, depth-tested
    size_t groundVerts_ = 0;
    IDirect3DVertexBuffer9* vb_ = nullptr;

    SceneVertex At(double gx, double gy, double h, D3DCOLOR c) const;
    void Quad(std::vector<SceneVertex>& out, const SceneVertex& a, const SceneVertex& b,
              const SceneVertex& c, const SceneVertex& d) const;
    void Box(std::vector<SceneVertex>& out, double gx, double gy, double heading, double len,
             double wid, double h0, double h1, D3DCOLOR top, D3DCOLOR side) const;
    void Ground(double cx, double cy);
    void Track(const std::vector<Row>& rows);
};
