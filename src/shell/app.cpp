#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "app_config.hpp"
#include "assets/assets.hpp"
#include "commands/commands.hpp"
#include "shell/glib_runtime.hpp"
#include "shell/gtk_notice.hpp"
#include "shell/gtk_open_dialog.hpp"
#include "shell/gtk_save_dialog.hpp"
#include "shell/schemes.hpp"
#include "shell/work_area.hpp"

namespace quorvel::shell {
namespace {

const std::string kStartUri =
    std::string(config::kPageOrigin) + "/" + std::string(config::kStartPage);
const std::string kPagePrefix = std::string(config::kPageOrigin) + "/";
// The discard port of the loopback address: nothing listens there.
constexpr const char* kNowhere = "http://127.0.0.1:9";

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool handed_to_automation = false;
  // False once the page's process has ended: then nothing is left to ask before closing.
  bool page_alive = true;
  // True while the page is asked, or the user is, whether to close: a second Ctrl+Q waits.
  bool asking = false;
};

// Before the window closes, the page may have something to say: a signature made but not saved
// yet. It answers this script with the sentence to ask about, or with nothing.
constexpr const char* kCloseQuestionScript =
    "typeof globalThis.__QUORVEL_CLOSE_QUESTION__ === 'function' ? "
    "String(globalThis.__QUORVEL_CLOSE_QUESTION__() || '') : ''";
constexpr const char* kCloseTitle = "Close Quorvel?";
constexpr const char* kCloseKeep = "_Keep open";
constexpr const char* kCloseAnyway = "_Close";

int fail(std::string_view reason) {
  std::fprintf(stderr, "error while running %s: %.*s\n", std::string(config::kProductName).c_str(),
               static_cast<int>(reason.size()), reason.data());
  return 1;
}

// The program never leaves its own origin: no navigation elsewhere, no second window.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || std::string_view(uri).rfind(kPagePrefix, 0) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The camera (for scanning QR codes) is the one device the page may ask for.
gboolean decide_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_audio_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

void close_window(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}

// Asks the user the page's question; the window closes only on "Close".
bool user_says_close(Window* w, const char* question) {
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(w->window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question);
  gtk_window_set_title(GTK_WINDOW(dialog), kCloseTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), kCloseKeep, GTK_RESPONSE_CANCEL, kCloseAnyway,
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_ACCEPT;
}

void on_close_question(GObject* view, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A page that cannot answer (broken, or gone) has nothing to keep the window open for.
  std::string question;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    question = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  const bool close = question.empty() || user_says_close(w, question.c_str());
  w->asking = false;
  if (close) gtk_widget_destroy(w->window);
}

// Closing, by the frame's close button or Ctrl+Q, asks the page first whether it holds
// something the user would lose from view, then the user if it does.
void ask_page_to_close(Window* w) {
  if (w->asking) return;
  if (!w->page_alive) {
    gtk_widget_destroy(w->window);
    return;
  }
  w->asking = true;
  webkit_web_view_evaluate_javascript(w->view, kCloseQuestionScript, -1, nullptr, nullptr, nullptr,
                                      on_close_question, w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  ask_page_to_close(static_cast<Window*>(data));
  return TRUE;
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  ask_page_to_close(static_cast<Window*>(data));
  return TRUE;
}

void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Window*>(data)->page_alive = false;
}

// Ctrl+Q closes the window, as in other GTK programs; the window's accelerators come before the
// web view sees the key.
void add_quit_key(Window* w) {
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, static_cast<GtkAccelFlags>(0),
                          g_cclosure_new(G_CALLBACK(on_quit_key), w, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(w->window), keys);
  g_object_unref(keys);
}

void set_if_present(GObject* object, const char* property, gboolean value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property) != nullptr) {
    g_object_set(object, property, value, nullptr);
  }
}

WebKitSettings* make_settings([[maybe_unused]] bool mock_camera) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, config::kDevtools);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
#ifdef QUORVEL_AUTOMATION
  // WebKit's own test camera, so that tests can scan with a real web view on a machine without
  // one. Only the test build can switch it on.
  webkit_settings_set_enable_mock_capture_devices(settings, mock_camera);
#endif
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Older WebKitGTK releases still prefetch DNS unless told not to.
  set_if_present(G_OBJECT(settings), "enable-dns-prefetching", FALSE);
  return settings;
}

WebKitUserContentManager* make_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string source(config::kBridgeScript);
  const std::string allow = kPagePrefix + "*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

// The content policy and the navigation policy refuse every way out, but WebKit opens a
// connection ahead of some navigations before the policy decision refuses them. Sending the web
// view's whole network traffic to a closed local port means that even such a speculative
// connection never leaves the machine (and no outside name is looked up).
void route_network_to_nowhere(WebKitWebContext* context) {
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNowhere, nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      proxy);
  webkit_network_proxy_settings_free(proxy);
}

void set_icon(GtkWindow* window) {
  auto icon = assets::load("img/ring-256.png");
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                              icon->body.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
}

void paint_background(GtkWidget* window, WebKitWebView* view) {
  GdkRGBA colour;
  gdk_rgba_parse(&colour, std::string(config::kWindowBackground).c_str());
  webkit_web_view_set_background_color(view, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule =
      "window { background-color: " + std::string(config::kWindowBackground) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

#ifdef QUORVEL_AUTOMATION
// WebKitWebDriver drives the one web view the program has; any later request gets nothing.
WebKitWebView* hand_view_to_driver(WebKitAutomationSession*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->handed_to_automation) return nullptr;
  w->handed_to_automation = true;
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_driver), data);
}
#endif

}  // namespace

int run(const Options& options, std::string executable_sha256) {
  const bool automation = options.automation;
  // WebKit opens an inspection port when these are set; the shipped program never does.
  if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");

  // 1. Configuration and 2. commands.
  SchemeState schemes{nullptr, assets::served_policy(assets::new_nonce())};
  GlibRuntime runtime;
  GtkSaveDialog save_dialog;
  GtkNotice notice;
  const Dispatcher dispatcher(
      host_commands(runtime, save_dialog, notice, std::move(executable_sha256)),
      allowed_commands());
  schemes.dispatcher = &dispatcher;

  // 3. The shell: event loop, window, web view.
  // The program name is the application identifier: desktops match the window to the desktop
  // entry of that name (its icon, its launcher) by the window's class or Wayland application id.
  g_set_prgname(std::string(config::kIdentifier).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", config::kDarkTheme,
               nullptr);

  // An ephemeral context: the web view keeps no profile, cache or storage on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  route_network_to_nowhere(context);
  register_schemes(context, &schemes);

  Window w;
#ifdef QUORVEL_AUTOMATION
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &w);
  }
#endif

  WebKitSettings* settings = make_settings(automation && options.mock_camera);
  WebKitUserContentManager* content = make_content_manager();
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                        settings, "user-content-manager", content,
                                        "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (w.view == nullptr) return fail("cannot create the web view");

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (w.window == nullptr) return fail("cannot create the window");
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, std::string(config::kWindowTitle).c_str());
  gtk_window_set_role(window, std::string(config::kWindowLabel).c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  open_within_work_area(window, config::kWindowWidth, config::kWindowHeight);
  gtk_window_set_resizable(window, TRUE);
  keep_minimum_within_work_area(window, GTK_WIDGET(w.view), config::kWindowMinWidth,
                                config::kWindowMinHeight);
  set_icon(window);
  paint_background(w.window, w.view);
  save_dialog.set_parent(window);
  notice.set_parent(window);

  g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(w.view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(decide_permission), nullptr);
  g_signal_connect(w.view, "run-file-chooser", G_CALLBACK(run_file_chooser), window);
  g_signal_connect(w.view, "close", G_CALLBACK(close_window), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_page_ended), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  add_quit_key(&w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, kStartUri.c_str());
  gtk_widget_show_all(w.window);
  gtk_window_present(window);

  // 4. From here on the host only answers commands; 5. closing the window ends the loop.
  gtk_main();
  g_object_unref(context);
  return 0;
}

}  // namespace quorvel::shell
