// tovapp: with no argument the camera application, with "factory" the
// production-test program, with anything else nothing at all.
#include "tk_app_main.h"
#include "tk_factory.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    printf("\033[1;33mhello tovapp : %s %s\033[0m\n", __DATE__, __TIME__);
    bool factory = argc == 2 && strcmp(argv[1], "factory") == 0;
    if (argc > 1 && !factory)
        return 1;
    if (tk_root_enter("tovapp") != 0)
        return 2;
    tk_sleep_scale_from_env();
    if (factory) {
        printf("hello factory_main\n");
        tk_factory_main(); // runs until power-off
        return 0;
    }
    printf("hello app_main\n");
    tk_app_exit(tk_app_main());
}
