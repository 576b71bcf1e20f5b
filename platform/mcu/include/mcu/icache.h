// Port of the instruction cache (ICACHE).
#pragma once

// CR.WAYSEL: direct-mapped (one way) or two-way set associative; only while disabled.
void mcu_icache_set_direct_mapped(bool direct_mapped);
bool mcu_icache_is_direct_mapped(void);
// CR.EN.
void mcu_icache_enable(void);
void mcu_icache_disable(void);
bool mcu_icache_is_enabled(void);
// CR.CACHEINV: every line invalidated.
void mcu_icache_invalidate(void);
