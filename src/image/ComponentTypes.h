#pragma once
// Types the image, processing and IO components share: the progress handler
// every codec reports through and the language of the dialogs they open.

#include "platform/Component.h"

#include <cstdint>
#include <functional>

using TProgressEvent = std::function<void(TObject* Sender, int32_t per)>;

enum TMsgLanguage { msEnglish, msItalian };
