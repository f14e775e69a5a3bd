// The installer's own icon, version information and manifest, as edits of
// the stub's resources before the payload goes in.
#pragma once

#include <string>
#include <vector>

#include "ByteIo.h"
#include "ResourceTree.h"
#include "Status.h"

constexpr uint16_t resourceTypeIcon = 3;
constexpr uint16_t resourceTypeGroupIcon = 14;
constexpr uint16_t resourceTypeVersion = 16;
constexpr uint16_t resourceTypeManifest = 24;

// Replaces icon group `groupId` and the icons it lists with the images of
// an .ico file; new icon ids are the lowest that no other icon uses.
Status replaceIconGroup(std::vector<pe::ResourceItem>& items, uint16_t groupId, const Bytes& icoFile);

// A VERSIONINFO resource (US English, Unicode) holding `strings` (KEY=VALUE,
// UTF-8). FileVersion and ProductVersion of up to four dot-separated
// numbers also give the numeric versions.
Status makeVersionInfo(const std::vector<std::string>& strings, Bytes& resource);

// Checks that `manifest` looks like an application manifest.
Status checkManifest(const Bytes& manifest);

// The manifest's activeCodePage setting, or "" when it has none.
std::string activeCodePageOf(const Bytes& manifest);

// True for an activeCodePage value that names UTF-8.
bool namesUtf8(const std::string& activeCodePage);

// Adds activeCodePage UTF-8 to the manifest's windowsSettings (made when it
// has none), keeping everything else; fails when it names another code page.
Status declareUtf8CodePage(Bytes& manifest);

struct Branding {
    Bytes icon;                            // an .ico file, or empty
    std::vector<std::string> versionInfo;  // KEY=VALUE
    Bytes manifest;                        // or empty
    bool utf8CodePage = false;             // the manifest, given or the stub's, declares UTF-8
};

// Applies every part of `branding` that is given.
Status applyBranding(std::vector<pe::ResourceItem>& items, const Branding& branding);
