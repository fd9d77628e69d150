// Assets in the registered resource bundles, and the reader the start-up installs for the framework.
#include "qel_spec/process_hooks.hpp"
#include "qel_toolkit_gtk/assets.hpp"
#include "qel_toolkit_gtk/renderers.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace qel_toolkit_gtk;

std::string text_of(const AssetBytes& asset)
{
    auto data = asset.data();
    return std::string(data.begin(), data.end());
}

TEST(Assets, LookupAnswersTheBundledBytesAndNothingForOtherNames)
{
    EXPECT_FALSE(asset_lookup("hello.txt")); // no bundle registered yet

    GError* error = nullptr;
    GResource* bundle = g_resource_load(QEL_TEST_BUNDLE, &error);
    ASSERT_NE(bundle, nullptr) << (error ? error->message : "");
    g_resources_register(bundle);

    // Declared outside the block so that it is still there when the lookup's own result has been
    // destroyed.
    std::optional<AssetBytes> copy;
    {
        std::optional<AssetBytes> hello = asset_lookup("hello.txt");
        ASSERT_TRUE(hello);
        EXPECT_EQ(text_of(*hello), "hello\n");
        copy = *hello;
    }
    // The bytes outlive the lookup's own result.
    EXPECT_EQ(text_of(*copy), "hello\n");

    // An empty file is found and has no bytes, which is a different answer from the unset optional
    // of an absent name.
    std::optional<AssetBytes> empty = asset_lookup("empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data().empty());

    for (const char* absent : { "missing.txt", "", "sub/hello.txt" })
        EXPECT_FALSE(asset_lookup(absent)) << absent;

    // Registering took a reference of its own, so two are given up here. The copy must still read
    // the same bytes with the bundle no longer registered.
    g_resources_unregister(bundle);
    g_resource_unref(bundle);
    EXPECT_EQ(text_of(*copy), "hello\n");
}

TEST(Assets, StartUpInstallsTheBundleReaderForTheFramework)
{
    // The variable is set only while the renderers are collected. It is gone again before the
    // reader is used, so the lookups below must work from what start-up has already loaded or
    // registered.
    setenv("QEL_GRESOURCE", QEL_TEST_BUNDLE, 1);
    RendererRegistry registry = collect_renderers({});
    unsetenv("QEL_GRESOURCE");
    qel_spec::ResourceReader reader = qel_spec::resource_reader();
    ASSERT_NE(reader, nullptr);
    auto hello = reader("hello.txt");
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::string(hello->begin(), hello->end()), "hello\n");
    EXPECT_FALSE(reader("missing.txt"));
}

} // namespace
