// The update mirror: the release manifest and archives served as files over
// HTTPS, with a certificate made for this run and Basic authentication.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "simulator.h"

namespace sentrel::sim {

class UpdateMirrorSim : public Module {
 public:
  // Where the stable channel's files are.
  static constexpr const char* kChannelPath = "/secure-repo/sentrel/stable";
  // The same files without authentication, as a public object store serves them.
  static constexpr const char* kPublicPath = "/public/sentrel";

  // Makes a private CA and a certificate for 127.0.0.1 with openssl, then
  // listens on a free port of 127.0.0.1. Fails with std::runtime_error.
  explicit UpdateMirrorSim(const Credentials& credentials);
  ~UpdateMirrorSim() override;
  UpdateMirrorSim(const UpdateMirrorSim&) = delete;
  UpdateMirrorSim& operator=(const UpdateMirrorSim&) = delete;

  // Points the program at this mirror and makes it trust the CA.
  void addSettings(Json& settings) override;

  // "https://127.0.0.1:<port>"
  const std::string& baseUrl() const { return baseUrl_; }
  // The address of a file of the stable channel.
  std::string fileUrl(const std::string& name) const;
  // The public copy of a file under another host name of this machine
  // ("https://localhost:<port>/public/sentrel/<name>"): another origin.
  std::string publicUrl(const std::string& name) const;
  // PEM file of the CA that signed the mirror's certificate.
  const std::string& caFile() const { return caFile_; }
  // The directory whose files are served (manifest.json among them).
  const std::string& directory() const { return filesDir_; }

  void setManifest(const Json& manifest);
  void putFile(const std::string& name, const std::string& contents);
  // Serves a copy of an existing file under the given name.
  void copyFile(const std::string& name, const std::string& path);

  // Every request answers this status instead (0 serves normally).
  void setStatus(int status) { status_ = status; }
  // Archives (every file but the manifest) are cut halfway, the connection dropped.
  void setDropHalfway(bool drop) { dropHalfway_ = drop; }
  // Bodies are sent without a declared length (chunked).
  void setChunked(bool chunked) { chunked_ = chunked; }
  // A file answers with a 302 to `target` instead (an empty target serves it again).
  void setRedirect(const std::string& name, const std::string& target);
  // Archives carry this Content-Encoding label, their bytes unchanged (empty: none).
  void setContentEncoding(std::string encoding) { contentEncoding_ = std::move(encoding); }
  // Requests get no answer until release() (or the mirror is destroyed).
  void setHang(bool hang) { hang_ = hang; }
  void release();
  // Stops listening (connections are refused), or listens again on the same port.
  void setRefusing(bool refusing);

  // Fault modes applied to every request, when set (the simulator's).
  FaultInjector* faults = nullptr;

  struct Request {
    std::string path;
    std::string query;
    std::string authorization;
    std::string host;  // as the request addressed it
  };
  // Every request received, in order.
  const std::vector<Request>& requests() const { return requests_; }
  // How many responses were dropped halfway so far.
  int drops() const { return drops_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer self);
  void serve(SoupServerMessage* msg, const std::string& path);

  Credentials credentials_;
  std::string dir_;
  std::string filesDir_;
  std::string caFile_;
  std::string baseUrl_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  int status_ = 0;
  bool dropHalfway_ = false;
  bool chunked_ = false;
  bool hang_ = false;
  std::map<std::string, std::string> redirects_;
  std::string contentEncoding_;
  int drops_ = 0;
  std::vector<SoupServerMessage*> hanging_;
  std::vector<Request> requests_;
};

}  // namespace sentrel::sim
