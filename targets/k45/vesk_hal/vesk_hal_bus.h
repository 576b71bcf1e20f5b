// Peripheral clock gating: the clock-enable and reset bits of every clock-gated peripheral.
//
// APB peripherals (values 54-99) move between three states: off and held in reset (after
// vesk_hal_bus_init_early) → enabled and running (enable) → pulsed (reset, stays enabled) → off
// and held in reset (disable); a call out of turn crashes. AHB peripherals are not checked.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VeskHalBusAHB1_GRP1 = 0,
    VeskHalBusGPDMA1 = 1,
    VeskHalBusCORDIC = 2,
    VeskHalBusFMAC = 3,
    VeskHalBusMDF1 = 4,
    VeskHalBusFLASH = 5,
    VeskHalBusCRC = 6,
    VeskHalBusTSC = 7,
    VeskHalBusRAMCFG = 8,
    VeskHalBusDMA2D = 9,
    VeskHalBusGTZC1 = 10,
    VeskHalBusBKPSRAM = 11,
    VeskHalBusICACHE1 = 12,
    VeskHalBusDCACHE1 = 13,
    VeskHalBusSRAM1 = 14,
    VeskHalBusAHB2_GRP1 = 15,
    VeskHalBusGPIOA = 16,
    VeskHalBusGPIOB = 17,
    VeskHalBusGPIOC = 18,
    VeskHalBusGPIOD = 19,
    VeskHalBusGPIOE = 20,
    VeskHalBusGPIOF = 21,
    VeskHalBusGPIOG = 22,
    VeskHalBusGPIOH = 23,
    VeskHalBusGPIOI = 24,
    VeskHalBusGPIOJ = 25,
    VeskHalBusADC12 = 26,
    VeskHalBusDCMI_PSSI = 27,
    VeskHalBusOTG_HS = 28,
    VeskHalBusUSBHS = 29,
    VeskHalBusUSBPHY = 30,
    VeskHalBusRNG = 31,
    VeskHalBusPKA = 32,
    VeskHalBusOCTOSPIM = 33,
    VeskHalBusOTFDEC1 = 34,
    VeskHalBusSDMMC1 = 35,
    VeskHalBusSDMMC2 = 36,
    VeskHalBusSRAM2 = 37,
    VeskHalBusSRAM3 = 38,
    VeskHalBusAHB3_GRP1 = 39,
    VeskHalBusLPGPIO1 = 40,
    VeskHalBusPWR = 41,
    VeskHalBusADC4 = 42,
    VeskHalBusDAC1 = 43,
    VeskHalBusLPDMA1 = 44,
    VeskHalBusADF1 = 45,
    VeskHalBusGTZC2 = 46,
    VeskHalBusSRAM4 = 47,
    VeskHalBusAHB2_GRP2 = 48,
    VeskHalBusFSMC = 49,
    VeskHalBusOCTOSPI1 = 50,
    VeskHalBusOCTOSPI2 = 51,
    VeskHalBusHSPI1 = 52,
    VeskHalBusSRAM5 = 53,
    VeskHalBusAPB1_GRP1 = 54,
    VeskHalBusTIM2 = 55,
    VeskHalBusTIM3 = 56,
    VeskHalBusTIM4 = 57,
    VeskHalBusTIM5 = 58,
    VeskHalBusTIM6 = 59,
    VeskHalBusTIM7 = 60,
    VeskHalBusWWDG = 61,
    VeskHalBusSPI2 = 62,
    VeskHalBusUSART2 = 63,
    VeskHalBusUSART3 = 64,
    VeskHalBusUART4 = 65,
    VeskHalBusUART5 = 66,
    VeskHalBusI2C1 = 67,
    VeskHalBusI2C2 = 68,
    VeskHalBusCRS = 69,
    VeskHalBusUSART6 = 70,
    VeskHalBusAPB1_GRP2 = 71,
    VeskHalBusI2C4 = 72,
    VeskHalBusLPTIM2 = 73,
    VeskHalBusFDCAN1 = 74,
    VeskHalBusUCPD1 = 75,
    VeskHalBusI2C5 = 76,
    VeskHalBusI2C6 = 77,
    VeskHalBusAPB2_GRP1 = 78,
    VeskHalBusTIM1 = 79,
    VeskHalBusSPI1 = 80,
    VeskHalBusTIM8 = 81,
    VeskHalBusUSART1 = 82,
    VeskHalBusTIM15 = 83,
    VeskHalBusTIM16 = 84,
    VeskHalBusTIM17 = 85,
    VeskHalBusSAI1 = 86,
    VeskHalBusSAI2 = 87,
    VeskHalBusAPB3_GRP1 = 88,
    VeskHalBusSYSCFG = 89,
    VeskHalBusSPI3 = 90,
    VeskHalBusLPUART1 = 91,
    VeskHalBusI2C3 = 92,
    VeskHalBusLPTIM1 = 93,
    VeskHalBusLPTIM3 = 94,
    VeskHalBusLPTIM4 = 95,
    VeskHalBusOPAMP = 96,
    VeskHalBusCOMP = 97,
    VeskHalBusVREF = 98,
    VeskHalBusRTCAPB = 99,
    VeskHalBusMAX = 100,
} VeskHalBus;

// Inside the critical section, for the four APB register pairs: every peripheral held in reset
// and its clock off. AHB registers are not touched.
void vesk_hal_bus_init_early(void);
// The inverse, for the four APB pairs: every clock on, every reset released.
void vesk_hal_bus_deinit_early(void);

// The peripheral's clock on (read back, so it runs before the next access) and its reset
// released. An APB peripheral must be off and held in reset.
void vesk_hal_bus_enable(VeskHalBus bus);
// One reset pulse. An APB peripheral must be enabled and out of reset.
void vesk_hal_bus_reset(VeskHalBus bus);
// Held in reset and its clock off. An APB peripheral must be enabled and out of reset.
void vesk_hal_bus_disable(VeskHalBus bus);

// The bus table: the peripheral's bit in its clock-enable register (the same bit in the reset
// register). The group entries switch nothing (AHB) or the whole register (APB).
uint32_t vesk_hal_bus_get_mask(VeskHalBus bus);
