#include "single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "data_dir.hpp"
#include "temp_root.hpp"

namespace orvantide {
namespace {

TEST(ApplicationId, OneIdPerDataDirectoryAlwaysValid) {
  const std::string base =
      application_id("com.orvantide.app", "/home/ada/.local/share/com.orvantide.app");
  EXPECT_EQ(base, application_id("com.orvantide.app", "/home/ada/.local/share/com.orvantide.app"));
  EXPECT_EQ(base.rfind("com.orvantide.app.", 0), 0U) << base;

  // Paths a user may really have: spaces, non-ASCII, digits first, a bare root.
  EXPECT_TRUE(g_application_id_is_valid(base.c_str())) << base;
  for (const char* dir :
       {"/home/bob/.local/share/com.orvantide.app", "/srv/xdg 2/com.orvantide.app",
        "/home/zoë/données/com.orvantide.app", "/0/com.orvantide.app", "/", ""}) {
    std::string id = application_id("com.orvantide.app", dir);
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << dir << " -> " << id;
    EXPECT_LE(id.size(), 255U);
    EXPECT_NE(id, base) << dir;
  }
}

// Runs a block in another working directory and comes back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : back_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(back_); }

 private:
  std::filesystem::path back_;
};

using DataDirId = TempRootTest;

// The id of the copy started with `user_data_dir` as its XDG data home.
std::string id_for(const std::string& user_data_dir) {
  Result<std::string> dir = prepare_data_dir(user_data_dir, "com.orvantide.app");
  EXPECT_TRUE(dir.has_value()) << user_data_dir << ": " << dir.error().message;
  return dir ? application_id("com.orvantide.app", *dir) : "";
}

TEST_F(DataDirId, EverySpellingOfOneFolderIsOneCopyAndRelativeHomesAreTheirOwn) {
  const std::string share = root_ + "/share";
  const std::string id = id_for(share);
  std::filesystem::create_directory_symlink(share, root_ + "/link");
  for (const std::string& spelling :
       {share + "/", root_ + "//share", root_ + "/./share/.", root_ + "/share/../share",
        root_ + "/link", root_ + "/link/com.orvantide.app/.."}) {
    EXPECT_EQ(id_for(spelling), id) << spelling;
  }
  {
    InDirectory here(root_);
    EXPECT_EQ(id_for("share"), id);
  }

  // The same relative data home from elsewhere is another folder, so
  // another copy.
  std::filesystem::create_directory(root_ + "/elsewhere");
  InDirectory there(root_ + "/elsewhere");
  const std::string other = id_for("share");
  EXPECT_NE(other, id);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/elsewhere/share/com.orvantide.app"));
}

// A private session bus for the test; the application's own is not used.
class SessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  const char* address() const { return g_test_dbus_get_bus_address(bus_); }

  // A connection of its own, as another process would have.
  GDBusConnection* other_connection() {
    return g_dbus_connection_new_for_address_sync(
        address(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // The unique name of the name's owner; empty when nobody owns it.
  static std::string owner(GDBusConnection* bus, const char* name) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (reply == nullptr) return "";
    const gchar* unique = nullptr;
    g_variant_get(reply, "(&s)", &unique);
    return unique;
  }

 private:
  GTestDBus* bus_ = nullptr;
};

TEST_F(SessionBus, ReleasedNameLetsTheNextStartRunAndReclaimingItTakesThatBack) {
  const char* id = "com.orvantide.app.dtest";
  g_autoptr(GApplication) running = g_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
  ASSERT_TRUE(g_application_register(running, nullptr, nullptr));
  GDBusConnection* bus = g_application_get_dbus_connection(running);
  ASSERT_NE(bus, nullptr);
  const std::string self = g_dbus_connection_get_unique_name(bus);
  EXPECT_EQ(owner(bus, id), self);

  release_application_name(running);
  EXPECT_EQ(owner(bus, id), "");

  // The failed hand-over: this copy is the one a start reaches again.
  EXPECT_TRUE(reclaim_application_name(running));
  EXPECT_EQ(owner(bus, id), self);

  // A copy that took the name meanwhile keeps it.
  release_application_name(running);
  g_autoptr(GDBusConnection) other = other_connection();
  ASSERT_NE(other, nullptr);
  g_autoptr(GVariant) taken = g_dbus_connection_call_sync(
      other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", id, 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(reclaim_application_name(running));
  EXPECT_EQ(owner(bus, id), g_dbus_connection_get_unique_name(other));
}

// Another running copy, as another process would be: a connection of its
// own that owns the name, and a thread of its own that answers for the
// actions it exports (an older version exports no welcome action).
class OtherCopy {
 public:
  OtherCopy(const std::string& address, const std::string& id, std::optional<bool> welcomes) {
    std::promise<void> ready;
    thread_ = std::thread([&, address, id, welcomes] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", id.c_str(), 4U), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      g_autoptr(GSimpleActionGroup) actions = g_simple_action_group_new();
      if (welcomes) {
        g_autoptr(GSimpleAction) welcome = g_simple_action_new(kWelcomeAction, nullptr);
        g_simple_action_set_enabled(welcome, *welcomes);
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(welcome));
      }
      g_autofree gchar* path = g_strdelimit(g_strconcat("/", id.c_str(), nullptr), ".", '/');
      guint exported = g_dbus_connection_export_action_group(connection_, path,
                                                             G_ACTION_GROUP(actions), nullptr);
      ready.set_value();
      while (!done_) g_main_context_iteration(context_, TRUE);
      g_dbus_connection_unexport_action_group(connection_, exported);
      // Gone, as the process would be: its name goes with it.
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_main_context_pop_thread_default(context_);
    });
    ready.get_future().wait();
  }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;
  ~OtherCopy() {
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
          static_cast<OtherCopy*>(data)->done_ = true;
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
    g_object_unref(connection_);
    g_main_context_unref(context_);
  }

  void release_name(const std::string& id) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  bool done_ = false;  // the thread's own
};

TEST_F(SessionBus, AStartPresentsACopyThatWelcomesItAndWaitsOutOneOnItsWayOut) {
  const std::string id = "com.orvantide.app.dtest";
  struct Case {
    const char* name;
    std::optional<bool> welcomes;  // nullopt: the copy has no welcome action
  };
  for (const Case& c : {Case{"running", true}, Case{"an older version", std::nullopt},
                        Case{"on its way out", false}}) {
    OtherCopy other(address(), id, c.welcomes);
    g_autoptr(GApplication) start = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_application_register(start, nullptr, &error)) << c.name << ": " << error->message;
    ASSERT_TRUE(g_application_get_is_remote(start)) << c.name;
    EXPECT_EQ(remote_welcomes_starts(start), c.welcomes.value_or(true)) << c.name;
    if (c.welcomes.value_or(true)) continue;

    // The start waits while the copy holds the name, and no longer.
    GDBusConnection* bus = g_application_get_dbus_connection(start);
    EXPECT_FALSE(wait_until_unowned(bus, id.c_str(), 200));
    auto began = std::chrono::steady_clock::now();
    std::thread goes([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      other.release_name(id);
    });
    EXPECT_TRUE(wait_until_unowned(bus, id.c_str(), 10000));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(250));
    goes.join();
  }
}

}  // namespace
}  // namespace orvantide
