/*
 * Runs the program's GTK windows and answers what their pages request. Calls from other threads
 * name a window by its label and move to the main loop, through `on_main` when they need a result
 * and `post_to_main` when the work can follow later; the label is looked up there, as `windows_`
 * has no lock. Requests of the pages' scheme reach `serve_scheme`, which hands a call to the
 * attached `Shell` or serves an embedded file. A window's end passes through `destroyed`, which
 * frees its slot and then calls `released_`.
 */
#include "gtk/gtk_host.hpp"

#include <libsoup/soup.h>

#include <fmt/core.h>

#include "assets.hpp"
#include "orvan/shell/closing.hpp"
#include "orvan/app/journal.hpp"
#include "gtk/main_loop.hpp"
#include "orvan/shell/ipc/dispatch.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell::gtk {

// Passed as the data pointer of a window's signal handlers, so it lives on the heap and keeps its
// address until it is deleted. It owns neither widget: GTK holds the window, and the window holds
// the view.
struct WindowSlot {
  GtkHost* host;
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
};

namespace {

std::unexpected<std::string> gone() { return std::unexpected(std::string("the window is gone")); }

// Sends one complete response. The caller keeps its own reference to `body` and releases it
// afterwards. `with_policy` is true for pages and for their 404 answer, and false for answers to
// calls.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, const char* type, GBytes* body,
            bool with_policy) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  if (with_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy).c_str());
    // This call takes over `headers`, so they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The whole body of a posted request; it is in memory already, so reading does not wait.
std::string body_of(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char chunk[16384];
  for (;;) {
    gsize read = 0;
    // A body of 20,000 bytes takes two rounds, 16,384 and then 3,616, and the short second one
    // ends the loop. A body of exactly 16,384 needs a further round that reads 0.
    if (!g_input_stream_read_all(body, chunk, sizeof chunk, &read, nullptr, nullptr) || read == 0) break;
    out.append(chunk, read);
    if (read < sizeof chunk) break;
  }
  g_object_unref(body);
  return out;
}

// One call from a page: POST ipc/<command> with the arguments as the body; the answer is
// the envelope text, as the response of the pages' own scheme. Replies to script messages
// have been seen to block the main loop for good after some thousands of them, and a
// window lives for hours; a scheme response is an ordinary finished request.
void answer_call(GtkHost& host, WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // This refusal comes before the extra reference is taken, so it finishes the request on the spot
  // and has none to give back.
  if (!method || std::string_view(method) != "POST") {
    GBytes* text = g_bytes_new_static("IPC calls are POSTed", 20);
    finish(request, 405, "Method Not Allowed", "text/plain", text, false);
    g_bytes_unref(text);
    return;
  }
  const std::string label = host.label_of(webkit_uri_scheme_request_get_web_view(request));
  Shell* shell = host.shell();
  // The answer may come after this handler has returned, so the request is kept alive until the
  // posted step has finished it and dropped this reference. `reply` must therefore be called
  // exactly once: without a call the page never gets its answer, and a second call would use a
  // request already released.
  g_object_ref(request);
  Reply reply = [request](Answer answer) {
    // The envelope is made on whichever thread answers, and only its text travels to the main
    // loop, where WebKit may be used.
    post_to_main([request, text = envelope(answer)] {
      GBytes* body = g_bytes_new(text.data(), text.size());
      finish(request, 200, "OK", "application/json", body, false);
      g_bytes_unref(body);
      g_object_unref(request);
    });
  };
  // The shell is null until `attach`, and the label is empty once the view's slot has gone. Going
  // through `reply` also gives back the reference taken above.
  if (!shell || label.empty()) {
    reply(std::unexpected(json_string("this window has closed")));
    return;
  }
  answer_posted(*shell, label, std::string(name), body_of(request), std::move(reply));
}

// Answers one request for the pages' scheme: a call, or an embedded file under the policy.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw ? raw : "";
  // `/ipc/save` yields the command name `save`; a path without this prefix is looked up among the
  // embedded files.
  if (path.starts_with("/ipc/")) {
    answer_call(*static_cast<GtkHost*>(data), request, path.substr(5));
    return;
  }
  auto served = serve_page(path);
  // `g_bytes_new` copies the data, so the response does not depend on `served`. A path that finds
  // nothing gets an empty body.
  GBytes* body = served ? g_bytes_new(served->body.data(), served->body.size()) : g_bytes_new(nullptr, 0);
  if (served) {
    finish(request, 200, "OK", served->type.c_str(), body, true);
  } else {
    finish(request, 404, "Not Found", "text/plain", body, true);
  }
  g_bytes_unref(body);
}

bool is_app_address(const char* uri) {
  const std::string origin = std::string(page_origin) + "/";
  return uri && std::string_view(uri).starts_with(origin);
}

// Pages may not leave the program's origin or open windows of their own.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // TRUE tells WebKit that the decision was made here. FALSE at the end leaves it to WebKit's
  // default handling, which is how navigation within the origin goes ahead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_app_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A web process that ends takes the page with it; the window says so in the journal.
void page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  app::Journal::global().note(fmt::format("the page of window {} stopped ({})", slot->label,
                                          reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed" : "it ran out of memory"));
}

// FALSE leaves the failure to WebKit as well, which then shows its own error page.
gboolean page_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  app::journal::note(fmt::format("the page {} could not be loaded: {}", uri ? uri : "", error ? error->message : ""));
  return FALSE;
}

// GTK destroys the window unless this returns TRUE. `stop` starts as false, so a `close_requested`
// that does not touch it lets the window close.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  bool stop = false;
  slot->host->close_requested(*slot, stop);
  return stop ? TRUE : FALSE;
}

// Reached both when GTK carries out a close and when `gtk_widget_destroy` is called. The slot is
// deleted inside this call, so `data` must not be used after it.
void on_destroy(GtkWidget*, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  slot->host->destroyed(*slot);
}

}  // namespace

GtkHost::GtkHost(GtkApplication* application, const std::string& data_folder) : application_(application) {
  const std::string web_data = data_folder + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", (web_data + "/cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(page_scheme);
  // WebKit hands this host's address back with each request, so the host has to outlive the pages
  // that can still make one.
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

GtkHost::~GtkHost() {
  for (auto& [label, slot] : windows_) delete slot;
  if (context_) g_object_unref(context_);
}

std::string GtkHost::label_of(WebKitWebView* view) const {
  for (const auto& [label, s] : windows_) {
    if (s->view == view) return label;
  }
  return {};
}

// Gives null for an unknown label. Call it on the main loop, where slots are added and deleted,
// and do not keep the pointer for a later turn, as the window may be gone by then.
WindowSlot* GtkHost::slot(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<void, std::string> GtkHost::open_window(const std::string& label, const std::string& title, int width,
                                                      int height, int min_width, int min_height) {
  // `on_main` returns the callback's own result, so the callback has ended before the arguments it
  // captured by reference go away.
  return on_main([&]() -> std::expected<void, std::string> {
    // Later calls find the window by its label alone, so a duplicate is refused before any widget
    // is made.
    if (slot(label)) return std::unexpected(fmt::format("a window labelled {} already exists", label));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    if (!view) return std::unexpected(std::string("the web view could not be made"));
    GtkWidget* window = gtk_application_window_new(application_);
    if (!window) return std::unexpected(std::string("the window could not be made"));
    auto* s = new WindowSlot{this, label, GTK_WINDOW(window), view};
    windows_.emplace(label, s);
    // The handlers are connected before the load below, so the first navigation already passes
    // through `decide_policy`.
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(page_process_ended), s);
    g_signal_connect(view, "load-failed", G_CALLBACK(page_load_failed), nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), s);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), s);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GdkGeometry hints{};
    hints.min_width = min_width;
    hints.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The new view has a floating reference, which the window takes over here. The view then goes
    // with its window and needs no release of its own.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string address = fmt::format("{}/{}", page_origin, entry_page);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(window);
    return {};
  });
}

// Windows made through this call start at 1280 by 800 and can be shrunk to 720 by 600, until
// `set_min_size` moves that limit.
std::expected<void, std::string> GtkHost::make_window(std::string_view label, std::string_view title) {
  return open_window(std::string(label), std::string(title), 1280, 800, 720, 600);
}

std::expected<void, std::string> GtkHost::set_title(std::string_view label, std::string_view title) {
  return on_main([&]() -> std::expected<void, std::string> {
    WindowSlot* s = slot(label);
    if (!s) return gone();
    // A `string_view` need not end in a NUL, which GTK expects, hence the copy.
    gtk_window_set_title(s->window, std::string(title).c_str());
    return {};
  });
}

std::expected<void, std::string> GtkHost::set_zoom(std::string_view label, double factor) {
  return on_main([&]() -> std::expected<void, std::string> {
    WindowSlot* s = slot(label);
    if (!s) return gone();
    // A factor of 1.0 is the natural size, so 1.25 shows the page a quarter larger.
    webkit_web_view_set_zoom_level(s->view, factor);
    return {};
  });
}

std::expected<void, std::string> GtkHost::set_min_size(std::string_view label, int width, int height) {
  return on_main([&]() -> std::expected<void, std::string> {
    WindowSlot* s = slot(label);
    if (!s) return gone();
    // The mask passed below names only the minimum size, so the fields left at zero have no
    // effect.
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(s->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return {};
  });
}

// An unknown label fails at once, but success only means that the window was there and its end is
// queued. `gtk_widget_destroy` sends no `delete-event`, so the page is not asked about this close.
std::expected<void, std::string> GtkHost::destroy(std::string_view label) {
  const std::string wanted(label);
  // The window goes on the next turn of the loop, after the page has had its answer.
  const bool known = on_main([&] { return slot(wanted) != nullptr; });
  if (!known) return gone();
  post_to_main([this, wanted] {
    // Looked up afresh, because the window may have closed since the check above and a slot
    // pointer carried over would then dangle.
    if (WindowSlot* s = slot(wanted)) gtk_widget_destroy(GTK_WIDGET(s->window));
  });
  return {};
}

void GtkHost::bring_forward(std::string_view label) {
  // The label is copied because the step runs later, when the caller's view may no longer be
  // valid. If the window has gone by then, nothing happens.
  post_to_main([this, wanted = std::string(label)] {
    if (WindowSlot* s = slot(wanted)) {
      gtk_window_deiconify(s->window);
      gtk_widget_show(GTK_WIDGET(s->window));
      gtk_window_present(s->window);
    }
  });
}

void GtkHost::evaluate(std::string_view label, const PageCall& call) {
  // `page_script` runs here, on the caller's thread, so `call` need not last until the posted
  // step. WebKit gets no callback, so the outcome of the script is not reported.
  post_to_main([this, wanted = std::string(label), script = page_script(call)] {
    if (WindowSlot* s = slot(wanted)) {
      webkit_web_view_evaluate_javascript(s->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

// `done` runs on the main loop: straight from the posted step when the window has gone, otherwise
// once the script has ended. It gets true with the result as text, or false with the error
// message.
void GtkHost::evaluate_script(std::string_view label, std::string script,
                              std::function<void(bool, std::string)> done) {
  post_to_main([this, wanted = std::string(label), script = std::move(script), done = std::move(done)] {
    WindowSlot* s = slot(wanted);
    if (!s) {
      done(false, "the window is gone");
      return;
    }
    // WebKit passes a single pointer through to its callback, so the function is put on the heap.
    // The callback deletes it after either branch has called it.
    auto* callback = new std::function<void(bool, std::string)>(done);
    webkit_web_view_evaluate_javascript(
        s->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* finish = static_cast<std::function<void(bool, std::string)>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            (*finish)(false, error ? error->message : "the script failed");
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            (*finish)(true, text ? text : "");
            g_free(text);
            g_object_unref(value);
          }
          delete finish;
        },
        callback);
  });
}

namespace {

const char* paper_name(PrintPage::Paper paper) {
  switch (paper) {
    case PrintPage::Paper::letter:
      return GTK_PAPER_NAME_LETTER;
    case PrintPage::Paper::legal:
      return GTK_PAPER_NAME_LEGAL;
    case PrintPage::Paper::a4:
      break;
  }
  return GTK_PAPER_NAME_A4;
}

// The paper, its turn and its margins, for the page setup and the print settings alike.
GtkPageSetup* page_setup(const PrintPage& page) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new(paper_name(page.paper));
  // GTK copies the paper size into the setup, so the local one can be freed straight away. The
  // setup itself is returned to the caller, who must release it.
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(
      setup, page.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  // The same margin applies to all four sides: 20 mm on upright A4, 210 by 297 mm, leaves 170 by
  // 257 mm for the page.
  gtk_page_setup_set_top_margin(setup, page.margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, page.margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, page.margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, page.margin_mm, GTK_UNIT_MM);
  return setup;
}

// The page puts its zoom back when the print is over, as after the browser's own print.
constexpr const char* after_print_script = "window.dispatchEvent(new Event('afterprint'))";

void after_print(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, after_print_script, -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace

std::expected<void, std::string> GtkHost::print_page(std::string_view label,
                                                     const PrintPage& page) {
  const std::string wanted(label);
  // This answers only whether the window exists. The caller has its success before any printing
  // starts, so a later failure goes to the journal instead.
  const bool known = on_main([&] { return slot(wanted) != nullptr; });
  if (!known) return gone();
  // On the next turn of the loop, after the page has had its answer: the dialog runs a loop
  // of its own, so the window goes on drawing and the page goes on running meanwhile.
  post_to_main([this, wanted, page] {
    WindowSlot* s = slot(wanted);
    if (!s) return;
    WebKitPrintOperation* operation = webkit_print_operation_new(s->view);
    GtkPageSetup* setup = page_setup(page);
    webkit_print_operation_set_page_setup(operation, setup);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, gtk_page_setup_get_paper_size(setup));
    gtk_print_settings_set_orientation(settings, gtk_page_setup_get_orientation(setup));
    if (!print_folder_.empty()) {
      // The counter goes up before it is used, so the first file is `1.pdf`. The folder must be an
      // absolute path, because `g_filename_to_uri` gives null for a relative one.
      const std::string file = fmt::format("{}/{}.pdf", print_folder_, ++prints_);
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      gtk_print_settings_set_printer(settings, "Print to File");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
    }
    webkit_print_operation_set_print_settings(operation, settings);
    // The operation holds its own references to the settings and the setup, so both local ones can
    // go.
    g_object_unref(settings);
    g_object_unref(setup);
    g_signal_connect(operation, "failed",
                     G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                       app::journal::note(fmt::format("printing failed: {}",
                                                      error ? error->message : "no reason given"));
                     }),
                     nullptr);
    // The operation is ours until it has finished; the web view is its window's, so the
    // end of the print finds the window again by its label rather than asking the operation
    // for its view (whose "web-view" getter hands out no reference of its own).
    struct Printing {
      GtkHost* host;
      std::string label;
    };
    // The `Printing` record is freed by the handler's destroy callback and not by the handler
    // itself. It is therefore also freed after a cancelled dialog, where the handler does not run.
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer data) {
          const auto* printing = static_cast<const Printing*>(data);
          printing->host->print_over(printing->label);
          g_object_unref(done);
        }),
        new Printing{this, wanted},
        [](gpointer data, GClosure*) { delete static_cast<Printing*>(data); }, GConnectFlags{});
    // A reference of the call's own: "finished" may come before the call returns (a print
    // that fails at once), and its handler's unref must not free the operation under WebKit.
    g_object_ref(operation);
    if (!print_folder_.empty()) {
      webkit_print_operation_print(operation);
    } else if (webkit_print_operation_run_dialog(operation, s->window) ==
               WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
      // A cancelled dialog ends without "finished"; the print is over all the same.
      print_over(wanted);
      g_object_unref(operation);
    }
    g_object_unref(operation);
  });
  return {};
}

// Does nothing if the window was closed while its print was running.
void GtkHost::print_over(const std::string& label) {
  if (WindowSlot* s = slot(label)) after_print(s->view);
}

void GtkHost::close_requested(WindowSlot& s, bool& stop) {
  // With no shell attached there is no closing state to consult, so `stop` keeps the caller's
  // value.
  if (!shell_) return;
  // The first request finds `idle` and goes to the page. If the state is still `asked` at the next
  // one, the window is let go; if it has been set to `page_asking`, the window stays.
  switch (on_close_request(shell_->closing.ask(s.label))) {
    case CloseDecision::allow:
      stop = false;
      return;
    case CloseDecision::stop:
      stop = true;
      return;
    case CloseDecision::offer_to_page:
      break;
  }
  // The page decides; should the script not run at all, the window closes after all.
  stop = true;
  const std::string script = page_script({PageCall::Global::closing, std::nullopt});
  auto* label = new std::string(s.label);
  webkit_web_view_evaluate_javascript(
      s.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> label(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // A value means that the script ran, so the window stays open and waits for what the page
        // decides.
        if (value) {
          g_object_unref(value);
          return;
        }
        if (error) g_error_free(error);
        // The window is reached through the view because its slot may have been deleted in the
        // meantime. A view that is no longer in a window is its own toplevel, hence the type
        // check.
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
      },
      label);
}

void GtkHost::destroyed(WindowSlot& s) {
  // Copied first, since `s.label` goes with the slot and `released_` still needs the text.
  const std::string label = s.label;
  windows_.erase(label);
  delete &s;
  // Called last, so that the callback already finds the label unused and the slot gone.
  if (released_) released_(label);
}

}  // namespace orvan::shell::gtk
