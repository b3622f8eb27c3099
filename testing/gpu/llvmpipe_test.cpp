// The evaluator's fixed-function rules against a real GPU implementation:
// Mesa's llvmpipe, headless through EGL's surfaceless platform, running
// tiny GLSL programs. GL's window origin is at the lower left: screen rows
// (y down, as on Metal) are GL's rows from the top, so readbacks are read
// bottom row first and vertical derivatives change sign.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/gpu/eval.h"

namespace testkit::gpu {
namespace {

class GL : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    dpy_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(dpy_, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    const EGLint cfgAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig cfg;
    EGLint n = 0;
    ASSERT_TRUE(eglChooseConfig(dpy_, cfgAttrs, &cfg, 1, &n));
    ASSERT_EQ(n, 1);
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
    ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, ctxAttrs);
    ASSERT_NE(ctx_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_));
    std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;
    GLuint vao;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
  }
  // The display stays initialised until the process ends: eglTerminate
  // unloads Mesa's driver while its statics still hold blocks it allocated,
  // and the leak checker then reports them lost, from a library it can no
  // longer name (so no suppression can match them).
  static void TearDownTestSuite() {
    if (dpy_ != EGL_NO_DISPLAY) {
      eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
    }
  }

  // A w × h target of the given format, bound for drawing and reading.
  static void target(int w, int h, GLenum format) {
    static GLuint fbo = 0, tex = 0;
    if (fbo) glDeleteFramebuffers(1, &fbo), glDeleteTextures(1, &tex);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, w, h);
  }

  static GLuint program(const char* vs, const char* fs) {
    auto compile = [](GLenum kind, const char* src) {
      GLuint s = glCreateShader(kind);
      glShaderSource(s, 1, &src, nullptr);
      glCompileShader(s);
      GLint ok = 0;
      glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
      char log[2048] = {};
      glGetShaderInfoLog(s, sizeof log, nullptr, log);
      EXPECT_TRUE(ok) << log;
      return s;
    };
    GLuint p = glCreateProgram();
    glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok);
    glUseProgram(p);
    return p;
  }

  // Rows of RGBA floats from the bound target, the screen's top row first.
  static std::vector<float> readFloats(int w, int h) {
    std::vector<float> gl(size_t(w) * size_t(h) * 4), out(gl.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, gl.data());
    for (int y = 0; y < h; y++)
      std::copy_n(&gl[size_t((h - 1 - y) * w * 4)], size_t(w) * 4, &out[size_t(y * w * 4)]);
    return out;
  }

  static EGLDisplay dpy_;
  static EGLContext ctx_;
};

EGLDisplay GL::dpy_ = EGL_NO_DISPLAY;
EGLContext GL::ctx_ = EGL_NO_CONTEXT;

// Screen-space triangles (y down) drawn with clip-space w per vertex.
const char* kTriVS = R"(#version 450
uniform vec3 pos[3];
uniform vec2 size;
uniform float val[3];
out float v;
void main() {
  vec3 p = pos[gl_VertexID];
  gl_Position = vec4((2.0 * p.x / size.x - 1.0) * p.z, (1.0 - 2.0 * p.y / size.y) * p.z, 0.0, p.z);
  v = val[gl_VertexID];
})";

void setTri(GLuint p, const ScreenTri& t, int w, int h, const float v[3]) {
  float pos[9];
  for (int k = 0; k < 3; k++)
    pos[3 * k] = float(t.x[k]), pos[3 * k + 1] = float(t.y[k]), pos[3 * k + 2] = float(t.w[k]);
  glUniform3fv(glGetUniformLocation(p, "pos"), 3, pos);
  glUniform2f(glGetUniformLocation(p, "size"), float(w), float(h));
  glUniform1fv(glGetUniformLocation(p, "val"), 3, v);
}

// Which pixels a row of triangles covers: on edges through pixel centres,
// shared diagonals and horizontal edges, each pixel is drawn as llvmpipe
// and the evaluator decide. GL's rule, with its lower-left origin, gives a
// pixel centre on a horizontal edge to the triangle below it on screen;
// Metal's upper-left one gives it to the triangle above. Each triangle is
// therefore drawn mirrored top to bottom and the result read back mirrored,
// which turns llvmpipe's rule into Metal's.
TEST_F(GL, SharedEdgesAndTheFillRule) {
  constexpr int W = 32, H = 32;
  target(W, H, GL_RGBA32F);
  GLuint p = program(kTriVS, R"(#version 450
in float v;
out vec4 o;
void main() { o = vec4(1.0, 0.0, 0.0, 1.0); })");
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  const float zero[3] = {0, 0, 0};
  std::vector<ScreenTri> tris = {
      // A quad from (2.5, 2.5) to (10.5, 7.5) as a strip: its edges pass
      // through pixel centres.
      {{2.5, 10.5, 2.5}, {2.5, 2.5, 7.5}, {1, 1, 1}},
      {{2.5, 10.5, 10.5}, {7.5, 2.5, 7.5}, {1, 1, 1}},
      // A fan around a centre on a pixel centre.
      {{20.5, 28.5, 28.5}, {12.5, 12.5, 20.5}, {1, 1, 1}},
      {{20.5, 28.5, 20.5}, {12.5, 20.5, 20.5}, {1, 1, 1}},
      // Thin and steep ones, and quarter-pixel vertices.
      {{1.25, 9.75, 1.0}, {20.0, 24.25, 30.5}, {1, 1, 1}},
      {{9.75, 12.5, 1.0}, {24.25, 31.0, 30.5}, {1, 1, 1}},
      {{14.0, 31.0, 14.0}, {24.5, 24.5, 25.5}, {1, 1, 1}},
      // Under perspective.
      {{16.0, 30.0, 16.0}, {1.0, 2.0, 10.0}, {1, 2, 0.5}},
      {{16.0, 30.0, 30.0}, {10.0, 2.0, 10.0}, {0.5, 2, 1.5}},
  };
  std::vector<int> want(W * H, 0);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  for (const ScreenTri& t : tris) {
    ScreenTri m = t;
    for (double& y : m.y) y = H - y;
    setTri(p, m, W, H, zero);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<uint8_t> c = Covered(t, W, H);
    for (size_t i = 0; i < c.size(); i++) want[i] += c[i];
  }
  std::vector<float> got = readFloats(W, H);
  int mismatches = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      int g = int(got[size_t(((H - 1 - y) * W + x) * 4)]);
      if (g != want[size_t(y * W + x)] && ++mismatches < 10)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): llvmpipe " << g << " evaluator "
                      << want[size_t(y * W + x)];
    }
  EXPECT_EQ(mismatches, 0);
  glDisable(GL_BLEND);
}

// Derivatives of a varying under perspective, per 2 × 2 quad.
TEST_F(GL, QuadDerivatives) {
  constexpr int W = 32, H = 32;
  target(W, H, GL_RGBA32F);
  GLuint p = program(kTriVS, R"(#version 450
in float v;
out vec4 o;
void main() { o = vec4(dFdxFine(v), dFdyFine(v), v, 1.0); })");
  ScreenTri t{{1.0, 31.0, 4.0}, {2.0, 5.0, 30.0}, {1.0, 3.0, 0.6}};
  const float v[3] = {0.0f, 10.0f, 4.0f};
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  setTri(p, t, W, H, v);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  std::vector<float> got = readFloats(W, H);
  QuadDerivatives d = Derivatives(t, v, W, H);
  int compared = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      size_t i = size_t(y * W + x);
      if (std::isnan(d.dx[i])) continue;
      compared++;
      EXPECT_NEAR(got[4 * i], d.dx[i], 2e-3) << "dx at (" << x << ", " << y << ")";
      EXPECT_NEAR(-got[4 * i + 1], d.dy[i], 2e-3) << "dy at (" << x << ", " << y << ")";
    }
  EXPECT_GT(compared, 200);
}

// Bilinear sampling with clamp to edge at level 0: at texel centres, texel
// edges, between them and beyond the texture.
TEST_F(GL, TexelEdgeSampling) {
  constexpr int TW = 4, TH = 3;
  std::vector<std::array<float, 4>> texels;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < TW * TH; i++) {
    std::array<uint8_t, 4> b = {uint8_t(i * 20), uint8_t(255 - i * 17), uint8_t((i * 97) % 256),
                                uint8_t(100 + i * 10)};
    bytes.insert(bytes.end(), b.begin(), b.end());
    texels.push_back({b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f});
  }
  GLuint tex;
  glActiveTexture(GL_TEXTURE0);
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, TW, TH, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  std::vector<std::array<float, 2>> uvs;
  for (float u : {-0.5f, 0.0f, 0.125f, 0.25f, 0.3125f, 0.5f, 0.625f, 0.875f, 1.0f, 1.25f})
    for (float v : {-0.1f, 0.0f, 1 / 6.0f, 1 / 3.0f, 0.5f, 2 / 3.0f, 5 / 6.0f, 1.0f})
      uvs.push_back({u, v});
  const int N = int(uvs.size());
  target(N, 1, GL_RGBA32F);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, tex);
  GLuint p = program(R"(#version 450
void main() {
  vec2 c[4] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, 1));
  gl_Position = vec4(c[gl_VertexID], 0, 1);
})",
                     R"(#version 450
uniform sampler2D tex;
uniform vec2 uv[128];
out vec4 o;
void main() { o = textureLod(tex, uv[int(gl_FragCoord.x)], 0.0); })");
  glUniform1i(glGetUniformLocation(p, "tex"), 1);
  glUniform2fv(glGetUniformLocation(p, "uv"), N, &uvs[0][0]);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  std::vector<float> got = readFloats(N, 1);
  for (int i = 0; i < N; i++) {
    auto want = Sample(texels, TW, TH, uvs[size_t(i)][0], uvs[size_t(i)][1]);
    for (int k = 0; k < 4; k++)
      EXPECT_NEAR(got[size_t(4 * i + k)], want[size_t(k)], 1.0 / 255)
          << "uv " << uvs[size_t(i)][0] << ", " << uvs[size_t(i)][1];
  }
  glDeleteTextures(1, &tex);
  glActiveTexture(GL_TEXTURE0);
}

// Normal (dual-source), hole and opaque blending on 8-bit targets.
TEST_F(GL, DualSourceBlending) {
  struct Case {
    float dst[4], c0[4], c1[4];
  };
  std::vector<Case> cases;
  for (int i = 0; i < 64; i++) {
    float a = float(i % 8) / 7, b = float(i / 8) / 7;
    Case c{{0.2f + 0.1f * b, 0.9f * a, 0.5f, 1.0f},
           {0.3f * a, 0.6f * b, 0.1f, a},
           {a, b, 0.5f * a, (a + b) / 2}};
    cases.push_back(c);
  }
  const int N = int(cases.size());
  GLuint p = program(R"(#version 450
void main() {
  vec2 c[4] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(1, 1));
  gl_Position = vec4(c[gl_VertexID], 0, 1);
})",
                     R"(#version 450
uniform vec4 c0[64];
uniform vec4 c1[64];
layout(location = 0, index = 0) out vec4 o0;
layout(location = 0, index = 1) out vec4 o1;
void main() { int i = int(gl_FragCoord.x); o0 = c0[i]; o1 = c1[i]; })");
  std::vector<float> dst, c0, c1;
  for (const Case& c : cases) {
    dst.insert(dst.end(), c.dst, c.dst + 4);
    c0.insert(c0.end(), c.c0, c.c0 + 4);
    c1.insert(c1.end(), c.c1, c.c1 + 4);
  }
  for (BlendMode mode : {BlendNormal, BlendHole, BlendOpaque}) {
    target(N, 1, GL_RGBA8);
    std::vector<uint8_t> start(size_t(N) * 4);
    for (size_t i = 0; i < start.size(); i++) start[i] = uint8_t(std::lround(dst[i] * 255));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, N, 1, GL_RGBA, GL_UNSIGNED_BYTE, start.data());
    glUniform4fv(glGetUniformLocation(p, "c0"), N, c0.data());
    glUniform4fv(glGetUniformLocation(p, "c1"), N, c1.data());
    if (mode == BlendOpaque) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      glBlendFunc(mode == BlendHole ? GL_ZERO : GL_ONE, GL_ONE_MINUS_SRC1_COLOR);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<uint8_t> got(size_t(N) * 4);
    glReadPixels(0, 0, N, 1, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
    for (size_t i = 0; i < got.size(); i++) {
      float want = Blend(mode, c0[i], c1[i], start[i] / 255.0f);
      EXPECT_NEAR(got[i], std::clamp(want, 0.0f, 1.0f) * 255, 1.0f)
          << "mode " << mode << " value " << i;
    }
  }
  glDisable(GL_BLEND);
}

}  // namespace
}  // namespace testkit::gpu
