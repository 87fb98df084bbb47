/*
 * Prints Vulkan validation messages to standard output and keeps a running count of the warnings
 * and errors among them. The messenger's entry points are looked up on the instance, so the
 * instance must exist, with the listed extension enabled, before the messenger is created. From
 * then on Vulkan drives the callback, which prints and counts. The handle and entry points sit in
 * the shared framework state, so the messenger has to be destroyed before the instance.
 */
#include <atomic>
#include <iostream>

#include "Diagnostics.h"
#include "TarnInternal.h"

namespace {
// Atomic because Vulkan may run the callback on whichever thread made the triggering call.
std::atomic<uint64_t> warningAndErrorCount{0};
}

const char** tarnGetRequiredInstanceExtensions(uint32_t* count) {
    // Static storage keeps the returned pointer valid after the call; the caller must not free it.
    static const char* extensions[] = {"VK_EXT_debug_utils"};
    *count = 1;
    return extensions;
}

VKAPI_ATTR VkBool32 VKAPI_CALL validationMessageCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                         VkDebugUtilsMessageTypeFlagsEXT,
                                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                         void*) {
    const char* lineStart = nullptr;
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        lineStart = "\nERROR:   messageIdNumber[";
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        lineStart = "\nWARNING: messageIdNumber[";
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) {
        lineStart = "\nINFO:    messageIdNumber[";
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT) {
        lineStart = "\nVERBOSE: messageIdNumber[";
    }
    // A severity with none of the four known bits is dropped here, neither counted nor printed.
    if (lineStart == nullptr) {
        return VK_FALSE;
    }
    if (severity &
        (VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)) {
        ++warningAndErrorCount;
    }
    // Null strings are replaced by empty ones, since streaming a null char pointer is undefined
    // behaviour.
    std::cout << lineStart << data->messageIdNumber << "], messageIdName["
              << (data->pMessageIdName ? data->pMessageIdName : "") << "], message["
              << (data->pMessage ? data->pMessage : "") << "]" << std::endl;
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask the
    // layer to abort it.
    return VK_FALSE;
}

uint64_t tarnValidationWarningAndErrorCount() {
    return warningAndErrorCount;
}

namespace tarn {

void createValidationMessenger() {
    FrameworkState& s = state();
    s.createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(s.instance, "vkCreateDebugUtilsMessengerEXT"));
    s.destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(s.instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (s.createMessenger == nullptr || s.destroyMessenger == nullptr) {
        // The instance was made without VK_EXT_debug_utils (a loader or driver without it): the entry points
        // are null, so no messenger is made and the run goes on without validation output, after a WARNING,
        // instead of calling through a null pointer.
        LOG_WARNING("VK_EXT_debug_utils is not available; validation messages will not be shown");
        return;
    }
    VkDebugUtilsMessengerCreateInfoEXT createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    // VERBOSE is not requested, so this messenger never reaches the callback's VERBOSE branch.
    createInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    createInfo.pfnUserCallback = validationMessageCallback;
    throwOnFailure(s.createMessenger(s.instance, &createInfo, nullptr, &s.messenger),
                   "vk::Instance::createDebugUtilsMessengerEXT");
}

void destroyValidationMessenger() {
    FrameworkState& s = state();
    if (s.messenger != VK_NULL_HANDLE && s.destroyMessenger != nullptr) {
        s.destroyMessenger(s.instance, s.messenger, nullptr);
    }
    // Clearing the handle makes a repeated call do nothing.
    s.messenger = VK_NULL_HANDLE;
}

} // namespace tarn
