// The GLSL forms of the effects compiled by Mesa's software OpenGL 4.5.
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ruvo/plugins/glass/blur.h"
#include "ruvo/plugins/glass/glass.h"

namespace ruvo::plugins::glass {
namespace {

class GLSL : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    dpy_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(dpy_, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr));
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    const EGLint cfgAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig cfg;
    EGLint n = 0;
    ASSERT_TRUE(eglChooseConfig(dpy_, cfgAttrs, &cfg, 1, &n));
    ASSERT_EQ(n, 1);
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION,        4, EGL_CONTEXT_MINOR_VERSION, 5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, ctxAttrs);
    ASSERT_NE(ctx_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_));
  }
  // The display stays initialised until the process ends: eglTerminate
  // unloads Mesa's driver while its statics still hold blocks it allocated,
  // and the leak checker then reports them lost, from a library it can no
  // longer name (so no suppression can match them).
  void TearDown() override {
    if (dpy_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
  }

  // The compiler's log; empty when the fragment shader compiled.
  static std::string compile(const std::string& source) {
    GLuint s = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    char log[4096] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    return ok ? "" : std::string("failed: ") + log;
  }

  EGLDisplay dpy_ = EGL_NO_DISPLAY;
  EGLContext ctx_ = EGL_NO_CONTEXT;
};

TEST_F(GLSL, EffectsCompile) {
  EXPECT_EQ(compile(BlurEffect()->GLSL), "");
  EXPECT_EQ(compile(ContainedBlurEffect()->GLSL), "");
  EXPECT_EQ(compile(GlassEffect()->GLSL), "");
  EXPECT_NE(compile(GlassEffect()->GLSL + "\nvec4 oops("), "");
}

}  // namespace
}  // namespace ruvo::plugins::glass
