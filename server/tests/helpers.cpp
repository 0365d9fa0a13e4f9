/*
 * Runs the service in-process for tests and drives it over HTTP on loopback. TestServer builds a
 * Service on a fresh temporary data directory with a random secret. bind() picks the port,
 * listen() runs on a background thread, and start() returns only once /health answers 200. stop()
 * must request the stop before it joins that thread. request() sends one httplib request and
 * parses its body leniently into a Reply; signup and add_item build on it, and add_item writes a
 * finished item straight into the store without HTTP. The free functions build multipart bodies,
 * upload through the form, poll the processing queue, and exchange raw socket bytes.
 */
#include "helpers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "crypto.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace orvantide::server::testing {

// Returns the value found by find, or an empty string when the header is absent, so a missing
// header and an empty one look the same to callers.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

fs::path temp_dir(const std::string& tag) {
  // The random hex suffix gives each server or test its own directory, so runs never share data;
  // create_directories throws if the directory cannot be made.
  fs::path p = fs::temp_directory_path() / ("orvantide-" + tag + "-" + hex(random_bytes(6)));
  fs::create_directories(p);
  return p;
}

// Defaults are set first and tweak runs after them, so a test can override any field, including
// the port or thread count; start() runs last and throws if the service never becomes healthy.
TestServer::TestServer(std::function<void(ServiceConfig&)> tweak) {
  set_fast_password_hashing(true);
  dir_ = temp_dir("srv");
  config_.data_dir = dir_;
  config_.host = "127.0.0.1";
  // Port 0 lets bind() choose a free port; start() writes the real port back into config_.
  config_.port = 0;
  config_.secret = "test-secret-" + hex(random_bytes(8));
  config_.http_threads = 16;
  config_.workers = 1;
  if (tweak) tweak(config_);
  start();
}

TestServer::~TestServer() {
  // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
  // destructor.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestServer::start() {
  service_ = std::make_unique<Service>(config_);
  // Binding before the thread starts means the port is known and connections can queue before
  // listen() runs. Keeping the port in config_ is what lets restart() try the same port again.
  config_.port = service_->bind();
  thread_ = std::thread([this] { service_->listen(); });
  // Up to 200 probes with 10 ms sleeps, so roughly two seconds plus request time, before giving up
  // with an exception.
  for (int i = 0; i < 200; ++i) {
    httplib::Client c("127.0.0.1", config_.port);
    if (auto r = c.Get("/health"); r && r->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("test server did not come up");
}

void TestServer::stop() {
  // The null check makes stop() idempotent; the destructor calls it even after an explicit stop.
  if (!service_) return;
  // request_stop must come first so that listen() returns and the join below does not block
  // forever; reset() afterwards lets start() build a fresh Service.
  service_->request_stop();
  if (thread_.joinable()) thread_.join();
  service_->stop();
  service_.reset();
}

void TestServer::restart(std::function<void(ServiceConfig&)> tweak) {
  stop();
  // The tweak changes the kept config_, so earlier tweaks and the bound port carry over into the
  // next start.
  if (tweak) tweak(config_);
  start();
}

std::unique_ptr<httplib::Client> TestServer::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", config_.port);
  c->set_read_timeout(30, 0);
  return c;
}

Reply TestServer::request(const std::string& method, const std::string& path,
                          const std::string& token, const std::optional<std::string>& body,
                          const httplib::Headers& extra) const {
  auto c = client();
  httplib::Headers h = extra;
  // The token is sent as the whole Authorization value, with no scheme prefix added.
  if (!token.empty()) h.emplace("Authorization", token);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = h;
  if (body) {
    req.body = *body;
    req.set_header("Content-Type", "application/json");
  }
  auto res = c->send(req);
  Reply r;
  // On a transport failure the Reply keeps status 0 and empty fields, so tests see 0 instead of an
  // exception.
  if (!res) return r;
  r.status = res->status;
  r.raw = res->body;
  r.headers = res->headers;
  // With exceptions disabled, a body that is not JSON yields a discarded value instead of
  // throwing; raw still holds the text.
  r.body = json::parse(res->body, nullptr, false);
  return r;
}

// Every account gets the same password, which the pipelining test reuses to log in. Any non-200
// reply throws with the raw body so the failure shows why.
Account TestServer::signup(const std::string& email) {
  Account a{email, "correct horse 1", "", ""};
  auto r = post("/user/register", {{"email", email}, {"password", a.password}});
  if (r.status != 200) throw std::runtime_error("signup failed: " + r.raw);
  a.token = r.body["Authorization"];
  a.id = r.body["_id"];
  return a;
}

// Creates a conversion record, writes its audio and cover files into the item directory, then
// marks it finished with finish_item. This skips the conversion pipeline entirely, so the item is
// complete at once.
std::string TestServer::add_item(const std::string& user_id, const std::string& title,
                                 bool chapters) {
  Store& s = store();
  json conv = s.create_conversion(user_id, "https://example.org/" + title + ".pdf", std::nullopt,
                                  title + ".pdf", title);
  std::string id = conv["id"];
  fs::path dir = s.item_dir(id);
  fs::create_directories(dir);
  // A fake MP3: frame-sync bytes then a counting pattern, so ranges are checkable.
  std::string mp3(20000, '\0');
  // The byte pattern repeats every 251 bytes. A range served from the wrong offset therefore
  // differs from the expected slice unless it is off by a multiple of 251. For example, byte 300
  // holds 49.
  for (size_t i = 0; i < mp3.size(); ++i) mp3[i] = static_cast<char>(i % 251);
  mp3[0] = static_cast<char>(0xFF);
  mp3[1] = static_cast<char>(0xF3);
  write_file_atomic(dir / "cover.png", "\x89PNG\r\n\x1a\nfake");

  // Splits the text on spaces and gives each word 300 ms. "A nested part." yields words at 0, 300
  // and 600 ms with an end of 900. The appended space flushes the last word. Repeated spaces still
  // advance t but add no word.
  auto detail = [](const std::string& text) {
    json words = json::array();
    int64_t t = 0;
    std::string w;
    for (char c : text + " ") {
      if (c == ' ') {
        if (!w.empty())
          words.push_back({{"start_ms", t}, {"end_ms", t + 300}, {"text", w}, {"page", 1}});
        t += 300;
        w.clear();
      } else {
        w += c;
      }
    }
    json sentence = {{"start_ms", 0}, {"end_ms", t}, {"word_timestamps", words}};
    json para = {{"start_ms", 0}, {"end_ms", t}, {"sentence_timestamps", json::array({sentence})}};
    return json{{"text", text},
                {"images", json::array()},
                {"timestamps",
                 {{"start_ms", 0}, {"end_ms", t}, {"paragraph_timestamps", json::array({para})}}}};
  };

  ConversionResult r;
  r.title = title;
  r.document_type = "pdf";
  r.num_pages = 3;
  r.pdf_title = title;
  r.cover_file = "cover.png";
  // Three chapter files are named ch-ch1.mp3 through ch-ch3.mp3. In the tree, ch1 and ch2 sit at
  // the top and ch3 is nested under ch2. word_count is 9 because each of the three texts has three
  // words.
  if (chapters) {
    const char* texts[] = {"Opening words here.", "The first part.", "A nested part."};
    for (int i = 0; i < 3; ++i) {
      std::string cid = "ch" + std::to_string(i + 1);
      write_file_atomic(dir / ("ch-" + cid + ".mp3"), mp3);
      r.chapters.push_back({cid, "ch-" + cid + ".mp3", 900, detail(texts[i])});
    }
    ChapterNode nested{"ch3", "Nested", 900, 3, 20000, {}};
    ChapterNode part{"ch2", "Part One", 900, 3, 20000, {nested}};
    ChapterNode intro{"ch1", "Introduction", 900, 3, 20000, {}};
    r.tree = {intro, part};
    r.word_count = 9;
  } else {
    // A single item gets one audio file and no chapter detail; its word count of 3 is not derived
    // from any text.
    write_file_atomic(dir / "audio.mp3", mp3);
    r.audio_file = "audio.mp3";
    r.word_count = 3;
  }
  s.finish_item(id, r);
  return id;
}

std::string upload_bytes(TestServer& srv, const Account& a, const std::string& name,
                         const std::string& bytes) {
  // The upload form's fields are sent back unchanged, and the file part comes last.
  auto form = srv.post("/pdf/get-upload-url", {{"filename", name}}, a.token).body;
  std::vector<std::pair<std::string, std::string>> parts;
  for (auto& [k, v] : form["fields"].items()) parts.push_back({k, v});
  parts.push_back({"file", bytes});
  auto r = srv.request("POST", "/storage/upload", "",
                       multipart(parts, "bnd", name, content_type_for_name(name)),
                       {{"Content-Type", "multipart/form-data; boundary=bnd"}});
  EXPECT_EQ(r.status, 201) << r.raw;
  // httplib's client decodes header values; the service sent the path encoded.
  std::string location = r.header("Location");
  // This assumes the Location value starts with base(); only the part after it is re-encoded.
  return srv.base() + encode_path(location.substr(srv.base().size()));
}

// Polls every 100 ms until the deadline. An entry that is missing or still working keeps the loop
// going, and only complete, Error or deleted end it early.
std::string wait_for(TestServer& srv, const Account& a, const std::string& id, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    json queue = srv.get("/audio/getProcessingQueue", a.token).body["processingQueue"];
    for (auto& e : queue) {
      if (e["id"] != id) continue;
      std::string st = e["status"];
      if (st == "complete" || st == "Error" || st == "deleted") return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "timeout";
}

// Example with parts {key:"k", file:"x"} and boundary "b":
// "--b\r\n…name=\"key\"\r\n\r\nk\r\n--b\r\n…filename=…\r\nContent-Type: …\r\n\r\nx\r\n--b--\r\n".
// Values are not checked for the boundary text.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts,
                      const std::string& boundary, const std::string& filename,
                      const std::string& file_type) {
  std::string body;
  for (auto& [name, value] : parts) {
    body += "--" + boundary + "\r\n";
    if (name == "file")
      body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename +
              "\"\r\nContent-Type: " + file_type + "\r\n\r\n";
    else
      body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

Reply post_upload_form(const TestServer& srv, const json& fields, const std::string& content,
                       const std::string& filename) {
  std::vector<std::pair<std::string, std::string>> parts;
  for (auto& [k, v] : fields.items()) parts.push_back({k, v});
  parts.push_back({"file", content});
  const std::string boundary = "----orvantideTestBoundary";
  // No token is sent; the form fields passed in are the only credentials the upload carries.
  return srv.request("POST", "/storage/upload", "", multipart(parts, boundary, filename),
                     {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

std::string raw_exchange(int port, const std::string& bytes) {
  // Returns "" if the socket cannot be made; a failed connect or a short send also yields an empty
  // answer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  timeval tv{10, 0};
  // The 10 s receive timeout ends the read loop when the service keeps the connection open.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

int raw_status(const std::string& answer) {
  // The size check guarantees that substr(9, 3) holds three characters. "HTTP/1.1 413 …" gives
  // 413, and non-digits give 0 through atoi.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace orvantide::server::testing
