// Type-erased values: ErasedRef borrows, ErasedBox owns. A downcast to the wrong type gives null, never a bad cast.
#pragma once

#include "qel_base/type_id.hpp"

#include <memory>
#include <utility>

namespace qel {

// Both classes pair a pointer with the TypeId recorded when the value went in, and a downcast
// compares that id with the requested type before casting. ErasedBox keeps its value on the heap
// and can lend it out as an ErasedRef. That reference stays valid when the box is moved, but
// dangles once the box is destroyed or assigned over.
class ErasedRef {
public:
    ErasedRef() = default;
    template<typename T> static ErasedRef of(T& value)
    {
        ErasedRef ref;
        ref.m_ptr = const_cast<void*>(static_cast<const void*>(&value));
        ref.m_type = type_id<T>();
        return ref;
    }
    TypeId type() const { return m_type; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // The match is on the exact type: a value stored as a derived class is not found by asking for
    // its base.
    template<typename T> T* downcast() const { return m_type == type_id<T>() ? static_cast<T*>(m_ptr) : nullptr; }

private:
    void* m_ptr { nullptr };
    TypeId m_type;
};

class ErasedBox {
public:
    ErasedBox() = default;
    template<typename T, typename... Args> static ErasedBox make(Args&&... args)
    {
        ErasedBox box;
        box.m_holder = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
        box.m_type = type_id<T>();
        return box;
    }
    template<typename T> static ErasedBox of(T value) { return make<T>(std::move(value)); }

    TypeId type() const { return m_type; }
    explicit operator bool() const { return m_holder != nullptr; }
    // The holder is tested first because moving a box out empties m_holder while nothing here
    // resets m_type.
    template<typename T> bool is() const { return m_holder && m_type == type_id<T>(); }
    template<typename T> T* downcast() { return is<T>() ? &static_cast<Holder<T>*>(m_holder.get())->value : nullptr; }
    template<typename T> const T* downcast() const
    {
        return is<T>() ? &static_cast<const Holder<T>*>(m_holder.get())->value : nullptr;
    }
    // The box no longer knows T, so the virtual call lets the holder build a reference with the
    // right type id.
    ErasedRef as_ref() { return m_holder ? m_holder->as_ref() : ErasedRef(); }

private:
    struct HolderBase {
        // Must stay virtual: the box deletes through HolderBase, and T's destructor has to run.
        virtual ~HolderBase() = default;
        virtual ErasedRef as_ref() = 0;
    };
    template<typename T> struct Holder final : HolderBase {
        template<typename... Args>
        explicit Holder(Args&&... args)
            : value(std::forward<Args>(args)...)
        { }
        ErasedRef as_ref() override { return ErasedRef::of(value); }
        T value;
    };
    // Sole owner of the value, which makes the box movable but not copyable.
    std::unique_ptr<HolderBase> m_holder;
    TypeId m_type;
};

} // namespace qel
