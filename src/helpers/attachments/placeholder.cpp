// Placeholder until the module has sources.
namespace quorvanta { [[maybe_unused]] static const int k_helpers_attachments_placeholder = 0; }
