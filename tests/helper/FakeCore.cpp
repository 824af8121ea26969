// Stands in for the core under the helper: reports who it runs as and with what, then waits to
// be stopped. A configuration file (-f) containing "ignore-term" makes it ignore SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string config;
    std::string args;
    for (int i = 1; i < argc; ++i) {
        args += std::string(" ") + argv[i];
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc)
            config = argv[i + 1];
    }
    std::ifstream configFile(config);
    std::stringstream configText;
    configText << configFile.rdbuf();
    if (configText.str().find("ignore-term") != std::string::npos)
        std::signal(SIGTERM, SIG_IGN);

    std::ifstream status("/proc/self/status");
    std::string line;
    std::string capAmb;
    while (std::getline(status, line))
        if (line.rfind("CapAmb:", 0) == 0)
            capAmb = line.substr(7);
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd - 1))
        cwd[0] = '\0';
    std::printf("fake-core uid=%u gid=%u cwd=%s capamb=%s args=%s\n", ::getuid(), ::getgid(), cwd,
                capAmb.c_str() + capAmb.find_first_not_of(" \t"), args.c_str());
    std::printf("ready\n");
    std::fflush(stdout);
    ::alarm(120); // never outlive a test run
    for (;;)
        ::pause();
}
