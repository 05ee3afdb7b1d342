-- wrk script: POST /contacts, each request with an e-mail address that no other request uses,
-- in this run or another (the first argument after "--" tags the run).
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "report.lua")

local threads = 0
function setup(thread)
  thread:set("tid", threads)
  threads = threads + 1
end

local tag = "run"
function init(args)
  if args[1] then tag = args[1] end
end

local counter = 0
local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
function request()
  counter = counter + 1
  local body = "name=Load+Test+" .. counter .. "&email=" .. tag .. "-" .. tid .. "-" .. counter ..
               "%40example.com"
  return wrk.format("POST", "/contacts", headers, body)
end
