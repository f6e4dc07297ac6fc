// Placeholder until the module has sources.
namespace quorvanta { [[maybe_unused]] static const int k_models_placeholder = 0; }
