#pragma once
// JSON documents nested far deeper than anything the program reads, in the shapes
// that took it down: arrays, objects, the two mixed, deep inside one member of an
// otherwise good object, and deep but cut off. Every parser of a file or a reply
// must take each as unreadable, without a crash.

#include <cstddef>
#include <string>
#include <vector>

namespace velno::testing {

// `open` `depth` times, then `inner`, then `close` `depth` times.
inline std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                          std::size_t depth) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

struct HostileJson {
    std::string what;
    std::string text;
};

// `member` names the one member of an object that holds the deep value, so a reader
// that looks for that member meets it.
inline std::vector<HostileJson> deeply_nested_documents(const std::string& member = "a") {
    const std::string key = "\"" + member + "\": ";
    return {
        {"70,000 nested arrays", nested("[", "", "]", 70000)},
        {"50,000 nested objects", nested("{" + key, "1", "}", 50000)},
        {"arrays and objects in turn", nested("[{" + key, "[]", "}]", 30000)},
        {"a good object with one member nested 70,000 deep",
         "{\"other\": \"kept\", " + key + nested("[", "", "]", 70000) + "}"},
        {"nesting that is never closed", std::string(100000, '[')},
    };
}

}  // namespace velno::testing
