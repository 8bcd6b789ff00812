// The GUI kit in one include.
#pragma once

#include "gui/AEffGUIEditor.h"
#include "gui/CBitmap.h"
#include "gui/CControl.h"
#include "gui/CDrawContext.h"
#include "gui/CFont.h"
#include "gui/CFrame.h"
#include "gui/CGuiTypes.h"
#include "gui/COptionMenu.h"
#include "gui/CParamDisplay.h"
#include "gui/CPlatformWindow.h"
#include "gui/CSlider.h"
#include "gui/CSplashScreen.h"
