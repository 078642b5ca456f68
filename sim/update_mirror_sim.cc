/*
 * Runs an HTTPS file server on a loopback port, with its manifest and archives kept as plain files
 * in a temporary directory. The constructor makes that directory, has a certificate signed in it
 * and starts listening; the destructor removes it. A request passes from handle(), through the
 * fault injector when one is set, to serve(), which records it and tries the hang and fixed-status
 * switches before authentication, redirects and the file. The setters for files, redirects and
 * modes change what serve() reads afresh, so they count from the next request. No state is locked,
 * so setters and handlers have to share one thread.
 */
#include "update_mirror_sim.h"

#include <glib/gstdio.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sentrel::sim {
namespace {

// A private CA and a server certificate for 127.0.0.1 signed by it.
constexpr const char* kMakeCertificates = R"(set -e
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=Sentrel simulated mirror CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem
)";

// Takes over the error and frees it, so the caller's pointer must not be used afterwards. A null
// error gives "unknown".
std::string errorText(GError* error) {
  std::string text = error && error->message ? error->message : "unknown";
  g_clear_error(&error);
  return text;
}

// Keeps names inside filesDir_: "a/b", ".." and the empty name are refused, and so is a hidden
// file such as ".x".
bool isPlainName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

// Drops the connection of a response once its first half is on the wire.
void dropAfterWrite(SoupServerMessage* msg, gpointer) {
  // The shutdown waits for the main loop, so the signal emission that led here has returned first.
  // The source holds its own reference to the message until it has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Cut the TCP connection under TLS: no orderly end of any layer.
        auto* m = static_cast<SoupServerMessage*>(data);
        // There may be no socket left if the connection has already gone.
        if (GSocket* socket = soup_server_message_get_socket(m))
          g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(msg), g_object_unref);
}

}  // namespace

// The destructor does not run when a constructor throws, so the failure branches below remove the
// directory themselves. The port is known only after listening, hence baseUrl_ is built late.
UpdateMirrorSim::UpdateMirrorSim(const Credentials& credentials) : credentials_(credentials) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp("sentrel-mirror-XXXXXX", &error);
  if (!dir) throw std::runtime_error("sentrel-sim: mirror: " + errorText(error));
  dir_ = dir;
  g_free(dir);
  filesDir_ = dir_ + "/files";
  caFile_ = dir_ + "/ca.pem";
  g_mkdir_with_parents(filesDir_.c_str(), 0700);

  const gchar* argv[] = {"/bin/sh", "-c", kMakeCertificates, nullptr};
  gint status = 0;
  gchar* errors = nullptr;
  // The script runs with dir_ as its working directory, so its relative names such as ca.pem land
  // there. Only stderr is captured, for the message below.
  const bool made = g_spawn_sync(dir_.c_str(), const_cast<gchar**>(argv), nullptr,
                                 static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                                 nullptr, nullptr, &errors, &status, &error) &&
                    g_spawn_check_wait_status(status, nullptr);
  const std::string opensslText = errors ? errors : "";
  g_free(errors);
  // A shell that could not be started sets error. A script that ran and failed leaves it null,
  // because the status check is given no error pointer, and then the captured stderr explains the
  // failure.
  if (!made) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("sentrel-sim: mirror: cannot make a certificate with openssl: " +
                             (error ? errorText(error) : opensslText));
  }

  GTlsCertificate* certificate = g_tls_certificate_new_from_files(
      (dir_ + "/server.pem").c_str(), (dir_ + "/server.key").c_str(), &error);
  if (!certificate) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("sentrel-sim: mirror: " + errorText(error));
  }
  server_ =
      soup_server_new("server-header", "sentrel-sim", "tls-certificate", certificate, nullptr);
  g_object_unref(certificate);
  soup_server_add_handler(server_, kChannelPath, &UpdateMirrorSim::handle, this, nullptr);
  soup_server_add_handler(server_, kPublicPath, &UpdateMirrorSim::handle, this, nullptr);
  const auto options =
      static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS);
  // Port 0 lets the system choose a free port, which is read back from the server's address below.
  if (!soup_server_listen_local(server_, 0, options, &error)) {
    g_object_unref(server_);
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("sentrel-sim: mirror: cannot listen: " + errorText(error));
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  baseUrl_ = "https://127.0.0.1:" + std::to_string(port_);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // Up to date until a test or the publisher offers more.
  setManifest(Json{{"version", "1.0.0"},
                   {"buildNumber", 0},
                   {"channel", "stable"},
                   {"artifacts", Json::object()}});
}

// Paused requests are answered first, while the server still exists. The directory is removed with
// an error code, since throwing from a destructor would end the program.
UpdateMirrorSim::~UpdateMirrorSim() {
  release();
  soup_server_disconnect(server_);
  g_object_unref(server_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void UpdateMirrorSim::addSettings(Json& settings) {
  settings["updateMirrorUrl"] = baseUrl_;
  settings["caFile"] = caFile_;
}

std::string UpdateMirrorSim::fileUrl(const std::string& name) const {
  return baseUrl_ + kChannelPath + "/" + name;
}

std::string UpdateMirrorSim::publicUrl(const std::string& name) const {
  return "https://localhost:" + std::to_string(port_) + kPublicPath + "/" + name;
}

void UpdateMirrorSim::setManifest(const Json& manifest) {
  putFile("manifest.json", manifest.dump(2));
}

// Replaces a file of the same name. The stream does not throw by itself, so the flush test reports
// a failed open as well as a failed write.
void UpdateMirrorSim::putFile(const std::string& name, const std::string& contents) {
  if (!isPlainName(name)) throw std::invalid_argument("mirror file name: " + name);
  std::ofstream out(filesDir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out.flush()) throw std::runtime_error("mirror: cannot write " + name);
}

void UpdateMirrorSim::copyFile(const std::string& name, const std::string& path) {
  if (!isPlainName(name)) throw std::invalid_argument("mirror file name: " + name);
  std::filesystem::copy_file(path, filesDir_ + "/" + name,
                             std::filesystem::copy_options::overwrite_existing);
}

// The key is the bare file name, so one redirect covers the file under both the channel path and
// the public path.
void UpdateMirrorSim::setRedirect(const std::string& name, const std::string& target) {
  if (target.empty())
    redirects_.erase(name);
  else
    redirects_[name] = target;
}

// The list is emptied before the loop, so a second call finds nothing to answer. The hang switch
// stays as it is: later requests still hang until it is turned off.
void UpdateMirrorSim::release() {
  for (auto* msg : std::exchange(hanging_, {})) {
    soup_server_message_set_status(msg, 503, nullptr);
    soup_server_message_unpause(msg);
  }
}

void UpdateMirrorSim::handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                             gpointer self) {
  auto* mirror = static_cast<UpdateMirrorSim*>(self);
  const std::string p = path ? path : "";
  if (!mirror->faults) {
    mirror->serve(msg, p);
    return;
  }
  // The lambda holds msg and p by reference, so it may run only while this call is active.
  mirror->faults->handle(
      Backend::Mirror, msg, [&] { mirror->serve(msg, p); }, false);
}

// Only the listening stops; the server object, its handlers and port_ stay. That is why baseUrl_
// still holds after listening again. A failure to listen again is logged, not thrown.
void UpdateMirrorSim::setRefusing(bool refusing) {
  if (refusing) {
    soup_server_disconnect(server_);
    return;
  }
  GError* error = nullptr;
  const auto options =
      static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS);
  if (!soup_server_listen_local(server_, static_cast<guint>(port_), options, &error))
    g_warning("sentrel-sim: mirror: cannot listen again: %s", error ? error->message : "unknown");
  g_clear_error(&error);
}

void UpdateMirrorSim::serve(SoupServerMessage* msg, const std::string& path) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  const char* host = g_uri_get_host(uri);
  // Recorded before any decision, so requests that hang or end in 401 or 404 are in the list too.
  requests_.push_back(
      {path, query ? query : "", requestHeader(msg, "Authorization"), host ? host : ""});

  if (hang_) {
    soup_server_message_pause(msg);
    hanging_.push_back(msg);
    return;
  }
  if (status_ != 0) {
    soup_server_message_set_status(msg, status_, nullptr);
    return;
  }
  const std::string pair = credentials_.updateUser + ":" + credentials_.updatePassword;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  const bool authorized = requestHeader(msg, "Authorization") == std::string("Basic ") + encoded;
  g_free(encoded);
  // The public copy, as an object store or CDN in front of the mirror serves it.
  const bool open = path.rfind(std::string(kPublicPath) + "/", 0) == 0;
  // The public prefix is matched with its trailing slash: "/public/sentrel/a.json" is open, while
  // "/public/sentrel" alone still needs the credentials.
  if (!authorized && !open) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "WWW-Authenticate",
                                 "Basic realm=\"sentrel\"");
    soup_server_message_set_status(msg, 401, nullptr);
    return;
  }
  if (std::string(soup_server_message_get_method(msg)) != "GET") {
    soup_server_message_set_status(msg, 405, nullptr);
    return;
  }
  // What follows the prefix is the file name. A request for the directory itself leaves it empty,
  // which isPlainName() refuses, giving 404.
  const std::string prefix = std::string(open ? kPublicPath : kChannelPath) + "/";
  const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
  // Looked up before the file, so a redirect works for a name that has no file.
  if (auto it = redirects_.find(name); it != redirects_.end()) {
    soup_server_message_set_redirect(msg, 302, it->second.c_str());
    return;
  }
  GMappedFile* file = isPlainName(name)
                          ? g_mapped_file_new((filesDir_ + "/" + name).c_str(), FALSE, nullptr)
                          : nullptr;
  if (!file) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  // The bytes keep the mapping alive, so the file handle can be released at once.
  GBytes* bytes = g_mapped_file_get_bytes(file);
  g_mapped_file_unref(file);
  const gsize size = g_bytes_get_size(bytes);
  const std::string type = name.ends_with(".json") ? "application/json" : "application/gzip";

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  if (!contentEncoding_.empty() && !name.ends_with(".json"))
    soup_message_headers_replace(headers, "Content-Encoding", contentEncoding_.c_str());
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // The headers promise more than is sent. For 1001 bytes the declared length is 1001 and 500 are
  // appended; when chunked, the closing chunk is what stays out. The manifest is exempt, so a
  // client can still learn of the archive.
  if (dropHalfway_ && !name.ends_with(".json")) {
    ++drops_;
    if (chunked_)
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    else
      soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
    GBytes* half = g_bytes_new_from_bytes(bytes, 0, size / 2);
    soup_message_body_append_bytes(body, half);
    g_bytes_unref(half);
    // The body is never completed: the connection goes once half is written.
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(dropAfterWrite), nullptr);
  } else {
    if (chunked_) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_body_append_bytes(body, bytes);
    soup_message_body_complete(body);
  }
  g_bytes_unref(bytes);
}

}  // namespace sentrel::sim
