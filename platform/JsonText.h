#pragma once
// A small writer of JSON documents, for the reports a program writes for
// people and tools to read. Strings come out valid whatever goes in: quote,
// backslash and every control character are escaped (controls as \u00XX),
// and a byte that is not part of valid UTF-8 becomes U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// text as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// Builds one document, indented by two spaces per level. The caller keeps
// the nesting right: key() before every value inside an object.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(int number) { return value(int64_t(number)); }
    JsonWriter& value(bool flag);

    // The document, ending with a newline.
    std::string finish() const { return out_ + "\n"; }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void newline();

    std::string out_;
    // Per open level: whether it has an element yet.
    std::vector<bool> hasElement_;
    bool afterKey_ = false;
};

}  // namespace halvex
