// The desktop shell: one window with one web view showing the interface from
// the private scheme, until the user closes it.
#pragma once

#include "config.hpp"

#include <orvantide/assets.hpp>

namespace orvantide {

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
