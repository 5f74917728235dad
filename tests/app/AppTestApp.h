// The one application object of the app tests.
#pragma once

#include "app/Application.h"

inline TApplication& App() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}
