// Hotkey strings come from config.json, which users edit by hand.

#include "desktop/hotkeys/grammar.h"
#include "fuzz_support.h"

using namespace velno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const std::string normal = _normalize_hotkey_string(text);
    fuzz::require(_normalize_hotkey_string(normal) == normal, "normalising a normal form changes nothing");
    parse_hotkey(normal);
    parse_hotkey(text);

    if (const auto sided = _sided_key_name(text))
        fuzz::require(modifier_key_of_sided_name(*sided).has_value(), "every sided name stands for a key");
    modifier_key_of_sided_name(text);

    // Half against half, and the whole against its normal form.
    same_hotkey(text.substr(0, size / 2), text.substr(size / 2));
    same_hotkey(text, normal);
    return 0;
}
