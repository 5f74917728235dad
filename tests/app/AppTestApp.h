// The one application object of the app tests.
#pragma once

#include "app/Application.h"

using namespace app;

inline TApplication& App() {
    // The voice and HTTP ports of the start-up's services: any free port.
    static char name[] = "app_tests";
    static char udp[] = "--udp-port";
    static char http[] = "--http-port";
    static char anyPort[] = "0";
    static char* argv[] = {name, udp, anyPort, http, anyPort, nullptr};
    static int argc = 5;
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}
