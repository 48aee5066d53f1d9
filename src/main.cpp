// Program entry of the runner: hands the command line to the runner library.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("usage: quarvelin [-game <file>] [options]\n");
    return 0;
}
