// A plug-in that lacks one export (LCD_SetCGRAMChar): plughost must name
// it and refuse to run the session.
#include <stdint.h>

extern "C" {
uint8_t DLL_GetInfo(void) { return 0; }
void LCD_CleanUp(void) {}
void LCD_ConfigDialog(void) {}
void LCD_Customize(void) {}
void LCD_GetCGRAMChar(void) {}
void LCD_Init(void) {}
void LCD_IsReadyToReceive(void) {}
void LCD_SendToController(void) {}
void LCD_SendToGfxMemory(void) {}
void LCD_SendToMemory(void) {}
void LCD_SetIOPropertys(void) {}
void LCD_SetOutputAddress(void) {}
}
