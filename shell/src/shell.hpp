// The desktop shell: one window with one web view showing the interface from
// the private scheme, until the user closes it.
#pragma once

#include <stdexcept>

#include "config.hpp"

#include <orvantide/assets.hpp>

namespace orvantide {

// A failure that ends the program: the shell cannot start, or its page's
// process keeps dying. what() is the description that follows "Running the
// application failed: ". Everything else that can fail returns a Result.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything the shell is started with.
struct Context {
  const AppConfig& config;
  const assets::AssetTable& assets;
  WindowIcon icon;
  const PackageConfig& package;
};

struct RunOptions {
  // Lets WebKitWebDriver drive the program; test builds only.
  bool automation = false;
};

// Runs until the window is closed and returns 0. Throws StartError when the
// window, the web view or the data directory cannot be made, or the page's
// process keeps dying.
int run_shell(const Context& context, const RunOptions& options);

}  // namespace orvantide
