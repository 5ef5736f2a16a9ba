// The yardstick for the program's window: a bare GTK 3 + WebKitGTK window loading a small
// page from a custom scheme, with nothing of the program in it. Two uses:
//
//   bare_window start            prints "drawn <ms since 1970> origin=<ms since 1970>
//                                drawn=<ms from the origin>" once the page has drawn its
//                                first frame, then quits (startup.sh compares it with the
//                                program's own window)
//   bare_window snapshot FOLDER  the same for a page that is FOLDER's index.html and files
//                                (a snapshot of one of the program's screens, snapshot.sh)
//   bare_window replies N        the page makes N sequential calls answered as replies to
//                                script messages, and prints how far it got
//   bare_window scheme N         the same N calls, answered as responses of the scheme
//
// Given --paint-as-program first, the window paints as the program's windows paint on this
// computer (painting.hpp: without a GPU, on the processor and without GL), which is the
// like-for-like yardstick; without it, as WebKit sets itself up.
//
// The page reports by fetching bare://localhost/report/<text>; each mode ends by printing
// that text and quitting. A main loop that stops answering shows as no report at all.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvan/shell/painting.hpp"

namespace {

std::string mode = "start";
int calls = 0;
std::string folder;  // the snapshot served in place of the page, if any

const char* report_drawn =
    "requestAnimationFrame(() => requestAnimationFrame(() => "
    "report('drawn ' + Math.round(performance.timeOrigin + performance.now()) + "
    "' origin=' + Math.round(performance.timeOrigin) + ' drawn=' + "
    "Math.round(performance.now()))));\n";
const char* report_function =
    "const report = (text) => fetch('report/' + encodeURIComponent(text));\n";

std::string page() {
  const std::string head =
      "<!doctype html><html lang=en><head><meta charset=utf-8><title>Bare</title></head><body>"
      "<h1>A bare window</h1><p>Nothing of the program is in it.</p><script>\n" +
      std::string(report_function);
  if (mode == "start") return head + report_drawn + "</script></body></html>";
  const std::string call = mode == "replies"
                               ? "window.webkit.messageHandlers.bare.postMessage({ n: i })"
                               : "fetch('call', { method: 'POST', body: JSON.stringify({ n: i }) "
                                 "}).then((a) => a.text())";
  return head + "(async () => { const t0 = performance.now(); let i = 0;\n" + "  for (; i < " +
         std::to_string(calls) + "; i++) { await " + call +
         "; if (i % 1000 === 999) await report('at ' + (i + 1)); }\n" +
         "  await report('done ' + i + ' calls in ' + Math.round(performance.now() - t0) + ' "
         "ms');\n" +
         "})();\n</script></body></html>";
}

void respond(WebKitURISchemeRequest* request, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string read_file(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// A file of the snapshot; its page gets the same report of its first frame as the bare page.
void serve_snapshot(WebKitURISchemeRequest* request, std::string_view path) {
  if (path.find("..") != std::string_view::npos) {
    respond(request, "", "text/plain");
    return;
  }
  if (path == "/index.html") {
    std::string page = read_file(folder + "/index.html");
    const std::string script =
        std::string("<script>\n") + report_function + report_drawn + "</script>";
    const std::size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, script);
    respond(request, page, "text/html; charset=utf-8");
    return;
  }
  const char* type = path.ends_with(".css")  ? "text/css"
                     : path.ends_with(".js") ? "text/javascript"
                                             : "text/plain";
  respond(request, read_file(folder + std::string(path)), type);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/report/")) {
    char* text = g_uri_unescape_string(std::string(path.substr(8)).c_str(), nullptr);
    const std::string_view said = text ? text : "";
    std::printf("%s\n", text ? text : "");
    std::fflush(stdout);
    const bool last = said.starts_with("drawn") || said.starts_with("done");
    g_free(text);
    respond(request, "", "text/plain");
    // Tearing the web view down can take longer than the whole measurement.
    if (last) std::_Exit(0);
    return;
  }
  if (!folder.empty()) {
    serve_snapshot(request, path);
    return;
  }
  if (path == "/call") {
    respond(request, "{\"ok\":[]}", "application/json");
    return;
  }
  respond(request, page(), "text/html; charset=utf-8");
}

// Answered on a later turn of the main loop, as a window answers calls its commands finish.
gboolean reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
               gpointer) {
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        JSCValue* answer = jsc_value_new_string(p->context, "{\"ok\":[]}");
        webkit_script_message_reply_return_value(p->reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
        return G_SOURCE_REMOVE;
      },
      pending);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--paint-as-program") {
    orvan::shell::paint_on_processor_without_gpu();
    --argc;
    ++argv;
  }
  if (argc >= 2) mode = argv[1];
  if (mode == "snapshot" && argc >= 3) {
    folder = argv[2];
    mode = "start";
  } else if (argc >= 3) {
    calls = std::atoi(argv[2]);
  }
  if (mode != "start" && mode != "replies" && mode != "scheme") {
    std::fprintf(stderr, "usage: %s [--paint-as-program] start | snapshot FOLDER | replies N | scheme N\n",
                 argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(reply), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { std::_Exit(1); }),
                   nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
