// Entry: build the configuration and the asset handle, gather them into the
// shell's context, and run the shell until the window is closed.
#include <cstdio>
#include <cstring>
#include <exception>

#include "config.hpp"
#include "shell.hpp"

int main(int argc, char** argv) {
  using namespace orvantide;
  RunOptions options;
#ifdef ORVANTIDE_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#else
  // The shipped program takes no command-line options.
  (void)argc;
  (void)argv;
#endif
  try {
    const AppConfig& config = app_config();
    const assets::AssetTable& table = assets::embedded_table();
    Context context{config, table, config.package.default_window_icon, config.package};
    return run_shell(context, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Running the application failed: %s\n", error.what());
    return 101;
  }
}
