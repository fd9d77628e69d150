// A key interner for tests: the model stores install the real one.
#pragma once

#include <mutex>
#include <qel_persistence/vocabulary.hpp>
#include <vector>

namespace qel_persistence::test_support {

class TestInterner final : public KeyInterner {
public:
    // Equal values get the same key. The value at index i maps to -i - 2, so the first is -2 and
    // the second -3; after push_back the size is already i + 1, hence the -1.
    ModelKey intern(const KeyValue& value) override
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_values.size(); ++i) {
            if (m_values[i] == value)
                return -ModelKey(i) - 2;
        }
        m_values.push_back(value);
        return -ModelKey(m_values.size()) - 1;
    }
    std::optional<KeyValue> resolve(ModelKey key) override
    {
        std::lock_guard lock(m_mutex);
        // Reverses intern's mapping: -3 gives index 1. Keys above -2 are not interned and give
        // nullopt.
        size_t index = size_t(-key - 2);
        if (key > -2 || index >= m_values.size())
            return std::nullopt;
        return m_values[index];
    }

private:
    std::mutex m_mutex;
    std::vector<KeyValue> m_values;
};

// Installs one process-wide test interner (idempotent).
inline void install_test_interner()
{
    static TestInterner interner;
    install_key_interner(&interner);
}

} // namespace qel_persistence::test_support
