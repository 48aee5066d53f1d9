// Program entry of the runner: plugs in the frame loop and the parts that live above the runner library
// (program/Program.h lists them), then runs the process over its arguments (program/Run.h).
#include <malloc.h>

#include <cstdio>

#include "program/Program.h"
#include "runner/CommandLine.h"

int main(int argc, char** argv) {
    // --help, --version and options left without their values end here, before anything starts.
    if (const int code = CommandLine_Preflight(argc, argv, QV_VERSION, stdout, stderr); code >= 0) return code;
    // The allocator keeps the memory a frame frees for the next frame: by default glibc hands the top of the heap
    // back to the system as soon as 128 KB are free there, and serves blocks of 128 KB and more from fresh mappings,
    // so the blocks the renderer and the GL driver free and take again every frame (the driver's copies of its
    // state at each texture change among them) came back as new pages, each touched page a fault. The heap is
    // trimmed only past 256 MB free, and blocks below 32 MB come from the heap.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    Program_Install();
    return Program_Main(argc, argv);
}
