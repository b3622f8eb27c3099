// What a web view makes of a theme's style sheet: a real WebKitGTK page on
// Xvfb given CSS() and FontFaceCSS() reads each of the 21 custom properties
// as the theme's token text, and loads every embedded face the sheet
// declares (the terminal's Nerd Font is not among them).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "base/json/json.h"
#include "internal/theme/fonts.h"
#include "internal/theme/theme.h"
#include "testing/display/display.h"
#include "testing/display/until.h"

namespace nadro::theme {
namespace {

namespace json = base::json;

const bool kSoftware = [] {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return true;
}();

// The result of an async function body run in the page (its promise
// awaited), as a string; "error: ..." when it threw.
std::string call(WebKitWebView* v, const std::string& body) {
  struct out {
    bool done = false;
    std::string text;
  } o;
  webkit_web_view_call_async_javascript_function(
      v, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* o = static_cast<out*>(d);
        GError* err = nullptr;
        JSCValue* r = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (r) {
          char* t = jsc_value_to_string(r);
          o->text = t ? t : "";
          g_free(t);
          g_object_unref(r);
        } else {
          o->text = std::string("error: ") + (err ? err->message : "?");
        }
        g_clear_error(&err);
        o->done = true;
      },
      &o);
  EXPECT_TRUE(testkit::display::Until([&] { return o.done; })) << "the page never answered";
  return o.text;
}

class ThemeCSSPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
  }
  void TearDown() override {
    if (win) gtk_widget_destroy(win);
  }

  // Loads a page whose head carries the style sheet, and waits for it.
  void load(const std::string& css) {
    bool done = false;
    gulong id = g_signal_connect(view, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &done);
    std::string html = "<!doctype html><html><head><style>" + css +
                       "</style></head><body><p style=\"font-family:'Space Grotesk'\">nadro</p></body></html>";
    webkit_web_view_load_html(view, html.c_str(), "about:blank");
    ASSERT_TRUE(testkit::display::Until([&] { return done; })) << "the page never loaded";
    g_signal_handler_disconnect(view, id);
  }

  GtkWidget* win = nullptr;
  WebKitWebView* view = nullptr;
};

// Every built-in theme: the page reads back the token texts, and its colour
// scheme is the theme's mode.
TEST_F(ThemeCSSPage, CustomPropertiesAreTheTokens) {
  for (const Definition& d : BuiltinDefinitions()) {
    SCOPED_TRACE(d.ID);
    const Theme& th = Lookup(d.ID);
    ASSERT_NO_FATAL_FAILURE(load(th.CSS()));
    std::string names = "[";
    for (const auto& e : Tokens::kEntries) names += (names.size() > 1 ? ",\"" : "\"") + std::string(e.name) + "\"";
    names += "]";
    std::string got = call(view, "const s = getComputedStyle(document.documentElement);"
                                 "const out = {};"
                                 "for (const n of " + names + ") out[n] = s.getPropertyValue('--' + n).trim();"
                                 "out['color-scheme'] = s.colorScheme;"
                                 "return JSON.stringify(out);");
    std::map<std::string, std::string> props;
    ASSERT_FALSE(json::Unmarshal(got, props)) << got;
    for (const auto& e : Tokens::kEntries) EXPECT_EQ(props[std::string(e.name)], th.Tokens.*e.field) << e.name;
    EXPECT_EQ(props["color-scheme"], th.Mode) << got;
  }
}

// The faces: 13 declared, all of them load, and none is the Nerd Font.
TEST_F(ThemeCSSPage, EmbeddedFacesLoad) {
  ASSERT_NO_FATAL_FAILURE(load(Default().CSS() + FontFaceCSS()));
  std::string got = call(view, "const faces = [...document.fonts];"
                               "await Promise.allSettled(faces.map(f => f.load()));"
                               "await document.fonts.ready;"
                               "return JSON.stringify(faces.map(f => [f.family.replace(/^[\"']|[\"']$/g, ''),"
                               " f.weight, f.style, f.status]));");
  std::vector<std::vector<std::string>> faces;
  ASSERT_FALSE(json::Unmarshal(got, faces)) << got;
  ASSERT_EQ(faces.size(), 13u) << got;
  size_t i = 0;
  for (const FontData& f : kFonts) {
    if (f.Family == kNerdFamily) continue;
    ASSERT_LT(i, faces.size());
    SCOPED_TRACE(f.File);
    const auto& face = faces[i++];
    ASSERT_EQ(face.size(), 4u);
    EXPECT_EQ(face[0], f.Family);
    EXPECT_EQ(face[1], std::to_string(f.Weight));
    EXPECT_EQ(face[2], f.Italic ? "italic" : "normal");
    EXPECT_EQ(face[3], "loaded") << "the face's data did not load";
  }
  EXPECT_EQ(got.find("Nerd"), std::string::npos) << got;
}

}  // namespace
}  // namespace nadro::theme
