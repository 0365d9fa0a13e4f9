// orvantide-server: the local Orvantide service.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"
#include "crypto.hpp"
#include "demo.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "worker.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;

namespace {

// The defaults listed here must be kept in step with ServiceConfig and ConversionLimits by hand;
// nothing derives them.
const char* kUsage = R"(Usage:
  orvantide-server [options]
  orvantide-server [--data DIR] admin COMMAND ...

Serves the Orvantide backend API on one machine.

Options:
  --host HOST            address to listen on (default 127.0.0.1)
  --port PORT            port to listen on (default 8787; 0 picks a free one)
  --data DIR             data directory (default: $XDG_DATA_HOME/orvantide-service,
                         or ~/.local/share/orvantide-service)
  --public-url URL       address clients reach this service at, used in the
                         links it hands out (default http://HOST:PORT)
  --demo                 create the demo account and library, and print its
                         sign-in details
  --allow-private-fetch  let conversions fetch addresses on loopback and
                         private networks (off by default)
  --workers N            conversions run at once (default 2)
  --threads N            requests handled at once (default 128); idle and
                         slow connections hold no thread
  --max-connections N    open connections in all (default 1024)
  --max-connections-per-address N
                         open connections from one address (default 256)
  --header-timeout S     seconds a request's line and headers may take to
                         arrive, in all (default 10)
  --read-timeout S       longest pause within a request body or an answer
                         (default 30)
  --max-upload-mb N      largest upload accepted (default 100)
  --conversion-memory-mb N
                         address space one conversion's worker may use (default 1024)
  --conversion-minutes N longest one conversion may run (default 60)
  --max-words N          most words one document may have (default 250000)
  --max-audio-hours N    longest narration of one document (default 24)
  --verbose              log every request (method, path, status)
  -h, --help             this text

Admin commands (work on the data directory, also while the service runs):
  admin set-subscription EMAIL none|WEB|STORE|WEB+STORE
        WEB: web (active yearly plan), trial (in trial), schedule (paid on a
        schedule, shown as the five-year plan), canceled (canceled, still
        active for a month), expired (canceled and run out);
        STORE: apple, google (app-store plan), apple-canceled, google-canceled
  admin create-user EMAIL   password read from ORVANTIDE_NEW_PASSWORD or stdin
  admin set-password EMAIL  password read from ORVANTIDE_NEW_PASSWORD or stdin
  admin revoke-sessions EMAIL
  admin list-users

Environment:
  ORVANTIDE_DEMO_PASSWORD   demo account password (else DIR/demo-password,
                            generated once, owner-only)
  ORVANTIDE_UPLOAD_SECRET   key that signs upload forms and media links (else
                            DIR/signing-secret, generated once, owner-only)
  ORVANTIDE_STRIPE_1YR_PRICE_ID, ORVANTIDE_STRIPE_3YR_PRICE_ID
                            price identifiers of the offered plans
)";

fs::path default_data_dir() {
  // XDG_DATA_HOME is used only when it is an absolute path. With neither variable usable, the
  // directory is relative to the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    return fs::path(x) / "orvantide-service";
  if (const char* h = std::getenv("HOME"); h && *h)
    return fs::path(h) / ".local" / "share" / "orvantide-service";
  return fs::path("orvantide-service");
}

[[noreturn]] void usage_error(const std::string& msg) {
  std::cerr << "orvantide-server: " << msg << "\nTry --help.\n";
  // Exit status 2 marks a usage error, apart from the 1 used for other failures.
  std::exit(2);
}

int to_int(const std::string& s, const char* what) {
  try {
    size_t n = 0;
    int v = std::stoi(s, &n);
    // stoi stops at the first character it cannot parse, so a short count rejects values like
    // "80x". Text that is not numeric or is out of range makes stoi throw, and it lands in the
    // same catch.
    if (n != s.size()) throw std::invalid_argument(s);
    return v;
  } catch (...) {
    // usage_error never returns, so no value is needed after the catch.
    usage_error(std::string("bad value for ") + what + ": " + s);
  }
}

std::string read_new_password() {
  // A non-empty environment value is used as given; only a line read from stdin is held to the
  // 8-character minimum.
  if (const char* p = std::getenv("ORVANTIDE_NEW_PASSWORD"); p && *p) return p;
  std::string line;
  // Only the first line is read, without its newline.
  std::getline(std::cin, line);
  if (line.size() < 8) usage_error("the password needs at least 8 characters");
  return line;
}

int admin(const fs::path& data, const std::vector<std::string>& args) {
  if (args.empty()) usage_error("admin needs a command");
  // Admin commands open the store themselves, so they create the data directory when it is absent.
  fs::create_directories(data);
  Store store(data, MediaUrls("", ""));
  const std::string& cmd = args[0];
  auto email_of = [](std::string e) {
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.pop_back();
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.front()))) e.erase(e.begin());
    for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
  };
  AccountStore& accounts = store.accounts();
  // A missing account ends the process at once with status 1 instead of throwing.
  auto user_of = [&](const std::string& email) {
    auto u = accounts.find_user_by_email(email_of(email));
    if (!u) {
      std::cerr << "orvantide-server: no account " << email << "\n";
      std::exit(1);
    }
    return *u;
  };
  try {
    // Each command also needs an exact argument count; anything else is a usage error.
    if (cmd == "set-subscription" && args.size() == 3) {
      store.subscriptions().set_subscription(user_of(args[1]).id, args[2]);
      std::cout << "subscription of " << args[1] << " set to " << args[2] << "\n";
    } else if (cmd == "create-user" && args.size() == 2) {
      User u = accounts.create_user(email_of(args[1]), read_new_password());
      std::cout << "created " << u.email << " (" << u.id << ")\n";
    } else if (cmd == "set-password" && args.size() == 2) {
      accounts.set_password(user_of(args[1]).id, read_new_password());
      std::cout << "password of " << args[1] << " changed\n";
    } else if (cmd == "revoke-sessions" && args.size() == 2) {
      accounts.revoke_sessions(user_of(args[1]).id);
      std::cout << "sessions of " << args[1] << " revoked\n";
    } else if (cmd == "list-users" && args.size() == 1) {
      for (const User& u : accounts.list_users()) std::cout << u.email << "\t" << u.id << "\n";
    } else {
      usage_error("unknown admin command or wrong arguments");
    }
  } catch (const ApiError& e) {
    std::cerr << "orvantide-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// The worker check comes before option parsing because a worker's arguments follow kWorkerCommand
// and are not service options.
int main(int argc, char** argv) {
  // A conversion's worker: this program started again by the service.
  if (argc > 1 && std::strcmp(argv[1], kWorkerCommand) == 0)
    return run_conversion_worker(argc, argv);

  ServiceConfig cfg;
  fs::path data = default_data_dir();
  bool demo = false;
  std::vector<std::string> admin_args;
  bool is_admin = false;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument by advancing i, so the loop skips over it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv[++i];
    };
    // Every argument after admin, options included, goes to the admin command. Options before it,
    // such as --data, still apply.
    if (is_admin) {
      admin_args.push_back(a);
    } else if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--host") {
      cfg.host = value();
    } else if (a == "--port") {
      cfg.port = to_int(value(), "--port");
    } else if (a == "--data") {
      data = value();
    } else if (a == "--public-url") {
      cfg.public_url = value();
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--allow-private-fetch") {
      cfg.allow_private_fetch = true;
    } else if (a == "--workers") {
      // A value below 1 becomes 1.
      cfg.workers = std::max(1, to_int(value(), "--workers"));
    } else if (a == "--threads") {
      // A value below 4 is raised, so --threads 2 gives 4 threads.
      cfg.http_threads = std::max(4, to_int(value(), "--threads"));
    } else if (a == "--max-connections") {
      cfg.max_connections = std::max(1, to_int(value(), "--max-connections"));
    } else if (a == "--max-connections-per-address") {
      cfg.max_connections_per_address =
          std::max(1, to_int(value(), "--max-connections-per-address"));
    } else if (a == "--header-timeout") {
      // Seconds become milliseconds after the clamp, so --header-timeout 0 gives 1000 ms.
      cfg.header_timeout_ms = std::max(1, to_int(value(), "--header-timeout")) * 1000;
    } else if (a == "--read-timeout") {
      cfg.read_timeout_ms = std::max(1, to_int(value(), "--read-timeout")) * 1000;
    } else if (a == "--max-upload-mb") {
      // Megabytes become bytes by shifting 20 bits: 100 gives 104857600.
      cfg.max_upload_bytes = static_cast<size_t>(std::max(1, to_int(value(), "--max-upload-mb")))
                             << 20;
    } else if (a == "--conversion-memory-mb") {
      // Values below 64 MB are raised to 64.
      cfg.conversion_limits.memory_mb =
          static_cast<size_t>(std::max(64, to_int(value(), a.c_str())));
    } else if (a == "--conversion-minutes") {
      // Minutes become seconds: 90 gives 5400.
      cfg.conversion_limits.wall_seconds = std::max(1, to_int(value(), a.c_str())) * 60;
    } else if (a == "--max-words") {
      cfg.conversion_limits.extract.max_words =
          static_cast<size_t>(std::max(1, to_int(value(), a.c_str())));
    } else if (a == "--max-audio-hours") {
      // Hours become minutes: 24 gives 1440, the built-in default.
      cfg.conversion_limits.audio_minutes = std::max(1, to_int(value(), a.c_str())) * 60;
    } else if (a == "--verbose") {
      cfg.log_requests = true;
    } else if (a == "admin") {
      is_admin = true;
    } else {
      usage_error("unknown option " + a);
    }
  }

  // Many HTTP threads would each get a malloc arena of their own; a few shared
  // ones keep the resident size close to what is really in use.
  mallopt(M_ARENA_MAX, 4);
  // Each connection is a descriptor: take what the system allows.
  if (rlimit r{}; getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    // Only the soft limit is raised, up to the hard one. If setrlimit fails, the old soft limit
    // stays.
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }

  try {
    // Runs before the admin branch, so admin commands get it too.
    crypto_init();
    if (is_admin) return admin(data, admin_args);

    fs::create_directories(data);
    // replace leaves exactly owner read, write and execute (0700), even on an existing directory.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    cfg.data_dir = data;
    cfg.secret = load_secret(data, "ORVANTIDE_UPLOAD_SECRET", "signing-secret");

    // Signals go to one thread that asks the service to stop.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before Service starts any thread, so every thread inherits the mask and SIGINT and
    // SIGTERM are taken only by sigwait below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a closed connection then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    Service service(cfg);
    // bind reports the port actually bound, which differs from the option when --port is 0.
    int port = service.bind();

    if (demo) {
      std::string password = load_secret(data, "ORVANTIDE_DEMO_PASSWORD", "demo-password", 12);
      try {
        // Any failure other than a full disk is rethrown to the outer handler, which ends the
        // program with status 1.
        seed_demo(service, password);
        std::cout << "Demo account: " << kDemoEmail << "\nDemo password: " << password << "\n";
      } catch (const std::exception& e) {
        // A full disk leaves the demo as it was; the service still serves.
        if (!is_storage_full(e)) throw;
        std::cerr << "orvantide-server: demo not set up, no storage space left: " << e.what()
                  << "\n";
      }
    }

    std::thread signals([&] {
      int sig = 0;
      sigwait(&set, &sig);
      std::cerr << "orvantide-server: stopping\n";
      // Only the first signal is waited for; later ones stay blocked and pending.
      service.request_stop();
    });
    // Detached because nothing joins it: if the listener fails, this thread is still inside
    // sigwait.
    signals.detach();

    std::cout << "orvantide-server listening on " << service.public_url() << " (data "
              << data.string() << ", port " << port << ")" << std::endl;
    // listen blocks until request_stop or a failure, and service.stop() runs only on the normal
    // return.
    if (!service.listen()) {
      std::cerr << "orvantide-server: the listener failed\n";
      return 1;
    }
    service.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "orvantide-server: " << e.what() << "\n";
    return 1;
  }
}
