/*
 * Links each side table, newest first, into one list for forget_all_tables to walk;
 * side_table_full reports to stderr and aborts the host.
 */
#include "side_table.h"

#include <unistd.h>

#include "kernel_internal.h"

namespace vk {

namespace {
SideTableBase* g_tables = nullptr;  // zero before any table registers
}  // namespace

SideTableBase::SideTableBase() : next_(g_tables) {
    g_tables = this;
}

void SideTableBase::forget_all_tables() {
    for (SideTableBase* t = g_tables; t; t = t->next_) t->forget_all();
}

void side_table_full() {
    static const char msg[] = "host kernel: no room for another kernel object\n";
    (void)!write(2, msg, sizeof msg - 1);
    vesk_host_abort();
}

}  // namespace vk
