local LrApplication = import "LrApplication"
local LrDialogs = import "LrDialogs"
local LrHttp = import "LrHttp"
local LrTasks = import "LrTasks"

-- A link carries a bounded number of paths; larger selections go in several links.
local kPathsPerLink = 100

local function encode(text)
    return (text:gsub("[^%w%-%._~/]", function(c)
        return string.format("%%%02X", string.byte(c))
    end))
end

LrTasks.startAsyncTask(function()
    local photos = LrApplication.activeCatalog():getTargetPhotos()
    if #photos == 0 then
        LrDialogs.message("Lumra", "Select the photos to send first.")
        return
    end
    local query = {}
    for i, photo in ipairs(photos) do
        query[#query + 1] = "path=" .. encode(photo:getRawMetadata("path"))
        if #query == kPathsPerLink or i == #photos then
            LrHttp.openUrlInBrowser("lumra://open?" .. table.concat(query, "&"))
            query = {}
        end
    end
end)
