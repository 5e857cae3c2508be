/*
 * Answers the web view's requests on two custom URI schemes. Page requests are looked up among the
 * embedded assets and answered at once. Command requests pass checks of host, origin and method,
 * become a Call, and go to the dispatcher, whose reply may come after the handler has returned.
 * Both paths end in finish(), which builds the response and releases what it was given. The
 * SchemeState registered with the context is shared by all requests.
 */
#include "shell/schemes.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>

#include "app_config.hpp"
#include "assets/assets.hpp"
#include "commands/channel_body.hpp"
#include "shell/request_body.hpp"

namespace quorvel::shell {
namespace {

const std::string kPageScheme(config::kPageScheme);
const std::string kCommandScheme(config::kCommandScheme);
const std::string kPageOrigin(config::kPageOrigin);

// Takes over `body` and `headers`: the bytes are released at the end and the headers pass to the
// response, so a caller must hand in fresh ones and not touch them afterwards. The request itself
// stays the caller's.
void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::string& content_type, GBytes* body, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Headers given to the response replace the content type set above, so it goes in them too:
  // without it the bridge cannot tell raw octets from JSON.
  if (headers != nullptr)
    soup_message_headers_set_content_type(headers, content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// g_bytes_new copies the text, so a temporary such as the dumped JSON in answer() may vanish once
// this returns.
GBytes* bytes_of(std::string_view text) { return g_bytes_new(text.data(), text.size()); }

// True when the request is for the local host name of its scheme.
bool is_local(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* host = g_uri_get_host(uri);
  const bool local = host != nullptr && std::string_view(host) == "localhost";
  g_uri_unref(uri);
  return local;
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state->policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // A foreign host gets the same 404 as an unknown path, and the headers appended above go out
  // with that answer too.
  auto asset =
      is_local(request) ? assets::load(webkit_uri_scheme_request_get_path(request)) : std::nullopt;
  if (!asset) {
    finish(request, 404, "Not Found", "text/plain; charset=utf-8", bytes_of("not found"), headers);
    return;
  }
  GBytes* body = g_bytes_new(asset->body.data(), asset->body.size());
  finish(request, 200, "OK", asset->mime_type, body, headers);
}

// Builds a new set for each answer, because finish() gives the set away. Refusals carry it as
// well: the page and the command channel are different origins, and without the allow-origin
// header the page could not read even the status.
SoupMessageHeaders* command_headers() {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                              "content-type, x-file-name, x-save-mode, x-witness-id, "
                              "x-witness-op, x-witness-expect");
  // The answers' own headers, which the page may read.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              "x-vault-backup-time, x-witness-state, x-witness-reason");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  return headers;
}

// A failed command becomes a 400 whose body is the error text; JSON and raw octets both go out as
// 200 and differ by content type. The reply's own headers are added to the common ones, and the
// page can read a custom one only if command_headers() exposes its name.
void answer(WebKitURISchemeRequest* request, const Reply& reply) {
  SoupMessageHeaders* headers = command_headers();
  for (const auto& [name, value] : reply.headers()) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  switch (reply.kind()) {
    case Reply::Kind::kJson:
      finish(request, 200, "OK", "application/json", bytes_of(reply.json_value().dump()), headers);
      break;
    case Reply::Kind::kBytes:
      finish(request, 200, "OK", "application/octet-stream",
             g_bytes_new(reply.octets().data(), reply.octets().size()), headers);
      break;
    case Reply::Kind::kError:
      finish(request, 400, "Bad Request", "text/plain; charset=utf-8", bytes_of(reply.error_text()),
             headers);
      break;
  }
}

void serve_command(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<SchemeState*>(data);
  const std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);

  // Only the page's own origin may call; the web view never shows another, but the channel
  // checks its caller rather than trusting that.
  const char* origin =
      request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  // The null test must come before the comparison, since a std::string cannot be compared with a
  // null pointer. This check also precedes the method tests, so a preflight from elsewhere is
  // refused too.
  if (!is_local(request) || origin == nullptr || kPageOrigin != origin) {
    finish(request, 403, "Forbidden", "text/plain; charset=utf-8", bytes_of("forbidden"),
           command_headers());
    return;
  }
  // The browser engine sends this preflight by itself before a cross-origin POST with custom
  // headers; it needs the allow headers, not a command, so nothing is dispatched.
  if (method == "OPTIONS") {
    finish(request, 204, "No Content", "text/plain", bytes_of(""), command_headers());
    return;
  }
  if (method != "POST") {
    finish(request, 405, "Method Not Allowed", "text/plain; charset=utf-8",
           bytes_of("method not allowed"), command_headers());
    return;
  }

  Call call;
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The path without its leading slashes is the command name: "/build_tree" gives "build_tree".
  // Slashes further in are kept.
  call.name = std::string(path);

  SoupMessageHeadersIter iter;
  const char* name = nullptr;
  const char* value = nullptr;
  soup_message_headers_iter_init(&iter, request_headers);
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    // Header names are case-insensitive, so "X-File-Name" is stored as "x-file-name" and commands
    // can look up one spelling. If a name occurs twice, the later value replaces the earlier one.
    for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
    call.headers[key] = value;
  }

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::optional<Bytes> body = read_request_body(stream);
  if (stream != nullptr) g_object_unref(stream);
  if (!body) {
    finish(request, 400, "Bad Request", "text/plain; charset=utf-8",
           bytes_of("could not read the request body"), command_headers());
    return;
  }
  // Passing null for the parameters leaves the bare media type: "application/json; charset=utf-8"
  // is read as "application/json".
  const char* type = soup_message_headers_get_content_type(request_headers, nullptr);
  call.body =
      channel_body(type ? std::optional<std::string_view>(type) : std::nullopt, std::move(*body));

  // The reply may arrive after this handler returns, so the request is kept alive by a reference
  // of its own. The callback drops that one reference, which is why it must run exactly once:
  // never would leak the request, twice would release it too often.
  g_object_ref(request);
  state->dispatcher->dispatch(call, [request](Reply reply) {
    answer(request, reply);
    g_object_unref(request);
  });
  // Runs as soon as dispatch returns, even if the answer is still to come, so a command that works
  // on later cannot refer back to this local body.
  wipe_body(call.body);
}

}  // namespace

// The handlers get the bare `state` pointer with no destroy function, so the state and its
// dispatcher must outlive the context's use of them. Marking both schemes secure and CORS-enabled
// lets the page's requests cross from its own scheme to the command scheme.
void register_schemes(WebKitWebContext* context, SchemeState* state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {kPageScheme, kCommandScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(context, kPageScheme.c_str(), serve_page, state, nullptr);
  webkit_web_context_register_uri_scheme(context, kCommandScheme.c_str(), serve_command, state,
                                         nullptr);
}

}  // namespace quorvel::shell
