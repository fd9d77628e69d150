// Type identity without RTTI names: the address of a per-type tag, with a readable name the type supplies itself, so
// required messages never depend on compiler name mangling.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qel {

class TypeId {
public:
    constexpr TypeId() = default;
    std::string_view name() const { return m_tag ? m_tag->name : std::string_view("?"); }
    uintptr_t value() const { return reinterpret_cast<uintptr_t>(m_tag); }
    friend bool operator==(TypeId, TypeId) = default;
    explicit operator bool() const { return m_tag != nullptr; }

    struct Tag {
        std::string_view name;
    };
    constexpr explicit TypeId(const Tag* tag)
        : m_tag(tag)
    { }

private:
    const Tag* m_tag { nullptr };
};

// A type names itself by specialising TypeName or by a static member `qel_type_name`.
template<typename T> struct TypeName {
    static constexpr std::string_view value = [] {
        if constexpr (requires { T::qel_type_name; })
            return std::string_view(T::qel_type_name);
        else
            return std::string_view(__PRETTY_FUNCTION__);
    }();
};

#define QEL_TYPE_NAME(Type, Name)                                                                                      \
    template<> struct qel::TypeName<Type> {                                                                            \
        static constexpr std::string_view value = Name;                                                                \
    }

template<> struct TypeName<bool> {
    static constexpr std::string_view value = "bool";
};
template<> struct TypeName<int32_t> {
    static constexpr std::string_view value = "i32";
};
template<> struct TypeName<int64_t> {
    static constexpr std::string_view value = "i64";
};
template<> struct TypeName<uint32_t> {
    static constexpr std::string_view value = "u32";
};
template<> struct TypeName<uint64_t> {
    static constexpr std::string_view value = "u64";
};
template<> struct TypeName<double> {
    static constexpr std::string_view value = "f64";
};
template<> struct TypeName<float> {
    static constexpr std::string_view value = "f32";
};

namespace detail {
template<typename T> inline constexpr TypeId::Tag type_tag { TypeName<T>::value };
}

template<typename T> constexpr TypeId type_id()
{
    return TypeId(&detail::type_tag<std::remove_cvref_t<T>>);
}

} // namespace qel
