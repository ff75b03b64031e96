#pragma once

// Looks for QR codes carrying share links on every screen and posts "NOTIFY_FOUND_SS_URL" with
// {"urls": the links found (QList<LinkURL>, possibly empty), "source": "qrcode"}. When the
// screens cannot be had it writes why to the system log and posts nothing. Call on the main
// thread; the pictures come from QrCode::captureScreens().
void scanScreenForServerQRCodes();
