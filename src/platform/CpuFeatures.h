#pragma once
// What the processor offers the row kernels beyond the baseline, asked once
// on first use: its features are known by then, whatever the order of static
// initialisation.

inline bool CpuHasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}
