// Accounts and sessions: users, their sign-in tokens, profile and
// preferences, and the surveys left when a plan is cancelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db.hpp"
#include "store/store_common.hpp"

namespace orvantide::server {

class LibraryStore;

struct User {
  std::string id;
  std::string email;
};

struct LoginResult {
  User user;
  std::string token;
  int64_t remaining_credits = 0;
};

class AccountStore {
 public:
  AccountStore(Db& db, const DataPaths& paths, LibraryStore& library);

  User create_user(const std::string& email, const std::string& password);
  std::optional<User> find_user_by_email(const std::string& email);
  // Every account, by e-mail address.
  std::vector<User> list_users();
  LoginResult login(const std::string& email, const std::string& password);
  std::string open_session(const std::string& user_id);
  std::optional<User> user_for_token(const std::string& token);
  void revoke_sessions(const std::string& user_id);
  void set_password(const std::string& user_id, const std::string& password);
  // Removes the user with everything of theirs, files included.
  void delete_user(const std::string& user_id);

  json profile(const std::string& user_id);
  json patch_profile(const std::string& user_id, const json& updates);
  json preferences(const std::string& user_id);
  json update_preferences(const std::string& user_id, const json& updates);
  bool onboarding_complete(const std::string& user_id);
  void store_survey(const std::string& user_id, const json& record);

 private:
  Db& db_;
  const DataPaths& paths_;
  LibraryStore& library_;
};

}  // namespace orvantide::server
