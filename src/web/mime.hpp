// Content types by file-name extension: built-in entries completed once from the host's MIME
// database (shared-mime-info globs2, else mime.types files).
#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

class ExtensionTable {
 public:
  // Holds the built-in entries only.
  ExtensionTable();

  // Reads the first of `globs2Files` that opens; only when none does, every one of
  // `mimeTypesFiles` that opens, in order.
  void loadHostDatabase(std::span<const std::string_view> globs2Files,
                        std::span<const std::string_view> mimeTypesFiles);
  // One file of each kind; false when it could not be opened.
  bool loadGlobs2(std::string_view path);
  bool loadMimeTypes(std::string_view path);

  // The exact view first, then the lower-case view; "" when neither has the extension.
  std::string_view lookup(std::string_view ext) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  void addEntry(std::string_view ext, std::string_view type);
  bool hasExact(std::string_view ext) const { return exact_.find(ext) != exact_.end(); }

  Map exact_;
  Map lower_;
};

// The process-wide table: the built-ins and the host database, loaded at the first call.
std::string_view contentTypeByExtension(std::string_view ext);

// Parses a media type with optional parameters. Returns the type in normalised form (type and
// parameter names in lower case, parameters sorted, values quoted where they must be) and, when
// `charsetIfMissing` is given and the type has no non-empty charset, that charset added.
// nullopt when the text is no media type.
std::optional<std::string> normalizeMediaType(std::string_view text,
                                              std::string_view charsetIfMissing = {});

}  // namespace web
