#include "qel_base/panic.hpp"

#include <cstdio>

int main()
{
    qel::install_panic_handler();
    std::printf("Wayvane %s\n", WAYVANE_VERSION);
    std::printf("This build has no browser window yet: the framework and the browser's views are still being built.\n");
    return 0;
}
