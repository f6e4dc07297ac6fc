// Placeholder until the module has sources.
namespace quorvanta { [[maybe_unused]] static const int k_commands_download_placeholder = 0; }
