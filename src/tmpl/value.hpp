// The value model through which templates read application data: a non-owning, type-erased view
// of texts, integers, booleans, lists, string-keyed maps and records. Records expose their public
// fields through the Record trait, so the engine needs no knowledge of the application:
//
//   template <> struct tmpl::Record<Contact> {
//     static constexpr std::string_view name = "main.Contact";
//     static constexpr tmpl::FieldInfo fields[] = {tmpl::field<&Contact::Name>("Name"), ...};
//   };
//
// A Value refers to data it does not own: the data must outlive it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tmpl {

class Value;

struct FieldInfo {
  std::string_view name;
  Value (*get)(const void* record);
  // For the executor, which reads the commonest fields in place instead of calling `get`: a
  // std::string or std::int64_t member of a standard-layout record, and where it lies in one.
  enum class Shape : std::uint8_t { Other, String, Int64 };
  Shape shape = Shape::Other;
  std::ptrdiff_t (*offsetIn)(const void* record) = nullptr;
};

struct TypeInfo {
  enum class Kind { List, Map, Record };
  Kind kind;
  std::string_view name;  // for error texts, e.g. "main.Contact", "[]main.Contact"
  // List
  std::size_t (*size)(const void*) = nullptr;
  Value (*at)(const void*, std::size_t) = nullptr;
  // Map: entries in ascending byte order of their keys; lookup gives the absent value if missing.
  std::vector<std::pair<std::string_view, Value>> (*entries)(const void*) = nullptr;
  Value (*lookup)(const void*, std::string_view key) = nullptr;
  // Record: the public fields in their order.
  std::span<const FieldInfo> fields;
  // List, of records that lie side by side: the first one, the distance between two and their
  // type, so that a loop reaches each without a call. Null where its elements are of another kind.
  const void* (*items)(const void*) = nullptr;
  std::size_t stride = 0;
  const TypeInfo* itemType = nullptr;
};

template <class T>
struct Record;  // specialised by the application for each record type

class Value {
 public:
  enum class Kind : std::uint8_t { Absent, Text, Int, Bool, List, Map, Record };

  Value() = default;  // the absent value
  static Value text(std::string_view s) {
    Value v;
    v.ptr_ = s.data();
    v.word_ = (static_cast<std::uint64_t>(s.size()) << kKindBits) | tag(Kind::Text);
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v;
    v.i_ = i;
    v.word_ = tag(Kind::Int);
    return v;
  }
  static Value boolean(bool b) {
    Value v;
    v.i_ = b ? 1 : 0;
    v.word_ = tag(Kind::Bool);
    return v;
  }
  template <class T>
  static Value of(const T& x);

  Kind kind() const { return static_cast<Kind>(word_ & kKindMask); }
  bool absent() const { return kind() == Kind::Absent; }
  std::string_view asText() const {
    return {static_cast<const char*>(ptr_), static_cast<std::size_t>(word_ >> kKindBits)};
  }
  std::int64_t asInt() const { return i_; }
  bool asBool() const { return i_ != 0; }
  // Lists, maps and records: their type; null for the other kinds.
  const TypeInfo* type() const {
    return kind() >= Kind::List
               ? reinterpret_cast<const TypeInfo*>(static_cast<std::uintptr_t>(word_ & ~kKindMask))
               : nullptr;
  }
  const void* data() const { return ptr_; }
  // The record at p, of the record type t.
  static Value record(const void* p, const TypeInfo& t) {
    Value v;
    v.ptr_ = p;
    v.word_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&t)) | tag(Kind::Record);
    return v;
  }
  // Whether this is a record of type t: one comparison.
  bool isRecordOf(const TypeInfo* t) const {
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t));
    return word_ == (address | tag(Kind::Record));
  }

  // Lists and maps.
  std::size_t size() const;
  Value at(std::size_t i) const { return type()->at(ptr_, i); }
  std::vector<std::pair<std::string_view, Value>> entries() const { return type()->entries(ptr_); }

  // Truth for if/with/range: false for absent, "", 0, false, empty list and empty map.
  bool truth() const;
  // Name of the value's type for error texts ("string", "int64", "bool", a record's name...).
  std::string_view typeName() const;

 private:
  // Two words, so that a Value is returned in registers: `word_` holds the kind in its low bits
  // and above them a text's length or the address of a list's, map's or record's type;
  // the union holds the data, or the integer.
  static constexpr unsigned kKindBits = 3;
  static constexpr std::uint64_t kKindMask = (1u << kKindBits) - 1;
  static constexpr std::uint64_t tag(Kind k) { return static_cast<std::uint64_t>(k); }

  union {
    const void* ptr_ = nullptr;
    std::int64_t i_;
  };
  std::uint64_t word_ = 0;  // Absent
};
static_assert(sizeof(Value) == 16 && std::is_trivially_copyable_v<Value>);

namespace detail {

template <class C, class F>
C classOf(F C::*);

template <auto M>
Value getMember(const void* p) {
  using C = decltype(classOf(M));
  return Value::of(static_cast<const C*>(p)->*M);
}

// Where member M lies in the record at p (the same in every record of a standard-layout type).
template <auto M>
std::ptrdiff_t offsetOf(const void* p) {
  using C = decltype(classOf(M));
  const C* c = static_cast<const C*>(p);
  return reinterpret_cast<const char*>(&(c->*M)) - reinterpret_cast<const char*>(c);
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
const TypeInfo& typeOf();

// Whether Value::of gives a record for a T.
template <class T>
struct IsRecord
    : std::bool_constant<!std::is_same_v<T, Value> && !std::is_same_v<T, std::string> &&
                         !std::is_same_v<T, std::string_view> && !std::is_integral_v<T> &&
                         !IsVector<T>::value && !IsStringMap<T>::value> {};

template <class T>
std::string_view nameOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int64";
  } else {
    return typeOf<T>().name;
  }
}

template <class T>
const TypeInfo& typeOf() {
  if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    static const std::string name = "[]" + std::string(nameOf<E>());
    static const TypeInfo info = [] {
      TypeInfo t{TypeInfo::Kind::List,
                 name,
                 [](const void* p) { return static_cast<const T*>(p)->size(); },
                 [](const void* p, std::size_t i) {
                   return Value::of((*static_cast<const T*>(p))[i]);
                 },
                 nullptr,
                 nullptr,
                 {}};
      if constexpr (IsRecord<E>::value) {
        t.items = [](const void* p) -> const void* { return static_cast<const T*>(p)->data(); };
        t.stride = sizeof(E);
        t.itemType = &typeOf<E>();
      }
      return t;
    }();
    return info;
  } else if constexpr (IsStringMap<T>::value) {
    using E = typename T::mapped_type;
    static const std::string name = "map[string]" + std::string(nameOf<E>());
    static const TypeInfo info{
        TypeInfo::Kind::Map,
        name,
        [](const void* p) { return static_cast<const T*>(p)->size(); },
        nullptr,
        [](const void* p) {
          std::vector<std::pair<std::string_view, Value>> out;
          for (const auto& [k, v] : *static_cast<const T*>(p)) out.emplace_back(k, Value::of(v));
          return out;
        },
        [](const void* p, std::string_view key) {
          const T& m = *static_cast<const T*>(p);
          auto it = m.find(std::string(key));
          return it == m.end() ? Value() : Value::of(it->second);
        },
        {}};
    return info;
  } else {
    static const TypeInfo info{TypeInfo::Kind::Record,
                               Record<T>::name,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               std::span<const FieldInfo>(Record<T>::fields)};
    return info;
  }
}

}  // namespace detail

// A field entry of a Record trait: field<&Contact::Name>("Name").
template <auto M>
constexpr FieldInfo field(std::string_view name) {
  using C = decltype(detail::classOf(M));
  using F = std::remove_cvref_t<decltype(std::declval<const C&>().*M)>;
  FieldInfo f{name, &detail::getMember<M>};
  if constexpr (std::is_standard_layout_v<C> &&
                (std::is_same_v<F, std::string> || std::is_same_v<F, std::int64_t>)) {
    f.shape = std::is_same_v<F, std::string> ? FieldInfo::Shape::String : FieldInfo::Shape::Int64;
    f.offsetIn = &detail::offsetOf<M>;
  }
  return f;
}

template <class T>
Value Value::of(const T& x) {
  if constexpr (std::is_same_v<T, Value>) {
    return x;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return text(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolean(x);
  } else if constexpr (std::is_integral_v<T>) {
    return integer(static_cast<std::int64_t>(x));
  } else {
    static_assert(alignof(TypeInfo) > Value::kKindMask);
    Value v;
    const TypeInfo& t = detail::typeOf<T>();
    v.ptr_ = &x;
    v.word_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&t)) |
              tag(t.kind == TypeInfo::Kind::List  ? Kind::List
                  : t.kind == TypeInfo::Kind::Map ? Kind::Map
                                                  : Kind::Record);
    return v;
  }
}

inline std::size_t Value::size() const {
  Kind k = kind();
  if (k == Kind::List || k == Kind::Map) return type()->size(ptr_);
  if (k == Kind::Text) return asText().size();
  return 0;
}

inline bool Value::truth() const {
  switch (kind()) {
    case Kind::Absent: return false;
    case Kind::Text: return (word_ >> kKindBits) != 0;
    case Kind::Int:
    case Kind::Bool: return i_ != 0;
    case Kind::List:
    case Kind::Map: return type()->size(ptr_) != 0;
    case Kind::Record: return true;
  }
  return false;
}

inline std::string_view Value::typeName() const {
  switch (kind()) {
    case Kind::Absent: return "<nil>";
    case Kind::Text: return "string";
    case Kind::Int: return "int64";
    case Kind::Bool: return "bool";
    default: return type()->name;
  }
}

}  // namespace tmpl
