---@meta
-- The module `tavelo` for the Lua language server. Written by `tavelo api` from the bindings' declarations; edit those, not this file.

---The module through which the game logic reaches the app (a global, and require "tavelo")
---@class tavelo
tavelo = {}

---Writes the text as an information line of the app's log
---@param text string
function tavelo.log(text) end

---Ends the app after this frame with the exit code (0 when none is given)
---@param code integer?
function tavelo.quit(code) end

---An app value as text: BundleVersion, BundleVersionCode, PlatformName, apkUrl or DomainName
---@param name string
---@return string
function tavelo.value(name) end

---JSON text to Lua values and back; objects keep the order of their keys
---@class tavelo.json
---@field null lightuserdata (read-only) The value of JSON null, so that a key whose value is null is still there
tavelo.json = {}

---The Lua value of a JSON text; invalid JSON is an error
---@param text string
---@return any
function tavelo.json.decode(text) end

---The compact JSON text of a value (tables from decode and object() keep their key order; other tables write their keys sorted)
---@param value any
---@return string
function tavelo.json.encode(value) end

---A new empty JSON object that remembers the order its keys are set in
---@return table
function tavelo.json.object() end

---The SDK facade of the scene: accounts, payment, sharing and notifications through the account platform; answers arrive in the On* slots as JSON text
---@class tavelo.NUVA
---@field bInited boolean (read-only) Whether the SDK has answered its initialisation
---@field ip string The public address, as GetIP last found it
---@field AddCommonNotice fun(content: string) The game logic's function that shows a notice's text
---@field GetLanguageCode fun(): string The game logic's function that gives the player's language code
---@field GetLocalizationFilePath fun(): string The game logic's function that gives the localisation file's path
---@field Localize fun(key: integer, fallback: string): string The game logic's function that gives the localised text of a key
---@field OnSetSecurityCompleted fun(status: integer, body: string) Called with the status code (0 without an HTTP answer) and body of the security-question upload
---@field OnNetworkError fun(answer: string) Called when the SDK has no network
---@field OnInitialized fun(answer: string) Called with the initialisation's answer
---@field OnGetNewToken fun(answer: string) Called with the new token's answer
---@field OnLogin fun(answer: string) Called with the answer of every kind of login
---@field OnGetClubCaptcha fun(answer: string) Called with the answer of NUVAGetExitClubVaildNum
---@field OnRegister fun(answer: string) Called with the registration's answer
---@field OnModifyPassword fun(answer: string) Called with the password change's answer
---@field OnLogout fun(answer: string) Called with the logout's answer
---@field OnBindAccount fun(answer: string) Called with the account binding's answer
---@field OnShowNotice fun(answer: string) Called with a notice the SDK shows
---@field OnPayCompleted fun(answer: string) Called with the payment's answer
tavelo.NUVA = {}

---Initialises the platform SDK (debug selects the test servers); answered in OnInitialized
---@param debug boolean
function tavelo.NUVA.NUVAInitialize(debug) end

---The envelope text of a request: the JSON object with uri and isLimit added
---@param uri string
---@param param string
---@return string
function tavelo.NUVA.GetBaseParamString(uri, param) end

---Sends a request envelope to the native SDK; with needResult, its answer's JSON text
---@param param string
---@param needResult boolean
---@return string?
function tavelo.NUVA.Request(param, needResult) end

---Dispatches an answer envelope of the native SDK to its slot
---@param strJson string
function tavelo.NUVA.NUVAPlatformCallBack(strJson) end

---Asks the account server for the public address; callback(ip) gets it
---@param callback fun(ip: string)
function tavelo.NUVA.GetIP(callback) end

---The SDK's platform name
---@return string
function tavelo.NUVA.NUVAGetPlatformName() end

---The production address of a service (a member of tavelo.enServerPort)
---@param port integer
---@return string
function tavelo.NUVA.GetUrlByPort(port) end

---The test address of a service (a member of tavelo.enTestServerPort)
---@param port integer
---@return string
function tavelo.NUVA.GetTestUrlByPort(port) end

---The debug address of a service (a member of tavelo.enDebugServerPort)
---@param port integer
---@return string
function tavelo.NUVA.GetDebugUrlByPort(port) end

---The pre-release address of a service (a member of tavelo.enPreServerPort)
---@param port integer
---@return string
function tavelo.NUVA.GetPreUrlByPort(port) end

---The address of the service whose port is given as decimal text
---@param strPort string
---@return string
function tavelo.NUVA.GetPlatformPort(strPort) end

---The device's local address
---@return string
function tavelo.NUVA.GetLoaclIp() end

---Logs in with Values.userId and Values.userPassword (code: a verification code, or ""); answered in OnLogin
---@param code string
function tavelo.NUVA.NUVAStartLogin(code) end

---Logs in as a visitor; answered in OnLogin
---@param strNum string
function tavelo.NUVA.NUVAStartVisLogin(strNum) end

---Logs in with Facebook; answered in OnLogin
function tavelo.NUVA.NUVAStartFacebookLogin() end

---Exchanges a login token for a new one; answered in OnGetNewToken
---@param oldToken string
function tavelo.NUVA.GetNewToken(oldToken) end

---Registers a mobile number with a verification code; answered in OnRegister
---@param userId string
---@param password string
---@param code string
function tavelo.NUVA.NUVAStartRegister(userId, password, code) end

---Changes the password after a security answer; answered in OnModifyPassword
---@param strUserName string
---@param iQuestionidx integer
---@param strAnswer string
---@param password string
function tavelo.NUVA.NUVAStartChangePassWord(strUserName, iQuestionidx, strAnswer, password) end

---Asks for the code that leaving a club needs; answered in OnGetClubCaptcha
---@param question integer
---@param strAnswer string
---@param club_id integer
function tavelo.NUVA.NUVAGetExitClubVaildNum(question, strAnswer, club_id) end

---Binds a visitor account to a mobile number; answered in OnBindAccount
---@param userId string
---@param password string
---@param code string
function tavelo.NUVA.NUVAStartAccountbinding(userId, password, code) end

---Logs out; answered in OnLogout
function tavelo.NUVA.NUVALogout() end

---Sends the user's attributes (joined with ","); always gives nil
---@param attrs string[]?
---@return string?
function tavelo.NUVA.NUVABindUserAttrs(attrs) end

---Uploads { question, answer } pairs, the answers hashed; the result reaches OnSetSecurityCompleted
---@param questions [string, string][]
function tavelo.NUVA.NUVAStartSetQuestions(questions) end

---Asks for the stored security answers; callback(status, answersJson), or -1 and nil
---@param password string
---@param callback fun(status: integer, answersJson: string?)
function tavelo.NUVA.GetQuestions(password, callback) end

---Starts the notification module (needs GetLanguageCode, GetLocalizationFilePath and Localize)
function tavelo.NUVA.NotificationInitialize() end

---Tells the notification module the language has changed
function tavelo.NUVA.ChangeNotificationLanguage() end

---Opens the system's notification settings
function tavelo.NUVA.OpenNotificationSetting() end

---Whether the app may show notifications
---@return boolean
function tavelo.NUVA.HasNotificationPerssimions() end

---Asks the user for the notification permission
function tavelo.NUVA.RequestPushPermissions() end

---Logs the notification module in with Values.token; background running follows the setting XJ_NOTIFICATION_RUNING_ENABLED (1 is on)
function tavelo.NUVA.NotificationLogin() end

---Switches running in the background on or off
---@param enabled boolean
function tavelo.NUVA.SetRuningEnabled(enabled) end

---Whether running in the background is on
---@return boolean
function tavelo.NUVA.IsRuningEnabled() end

---Logs the notification module out
function tavelo.NUVA.NotificationLogout() end

---Receives a pushed notice (JSON content and time); one at most ten minutes old by the server clock reaches AddCommonNotice
---@param message string
function tavelo.NUVA.OnMessage(message) end

---Buys an item; answered in OnPayCompleted
---@param roleid integer
---@param id integer
---@param clubid integer
function tavelo.NUVA.NUVAStartPay(roleid, id, clubid) end

---Buys an item with its shown name and price; answered in OnPayCompleted
---@param roleid integer
---@param id integer
---@param iLangType integer
---@param strName string
---@param strPriceDis string
---@param strPrice string
---@param clubid integer
function tavelo.NUVA.NUVAStartPayAndroid(roleid, id, iLangType, strName, strPriceDis, strPrice, clubid) end

---Shares a text to WeChat (isTimelineCb 1: to the timeline)
---@param txt string
---@param isTimelineCb integer
function tavelo.NUVA.SendWXText(txt, isTimelineCb) end

---Shares a picture's bytes to WeChat
---@param bytedata string
---@param isTimelineCb integer
function tavelo.NUVA.SendWXImage(bytedata, isTimelineCb) end

---Shares a web page with a thumbnail to WeChat
---@param title string
---@param desc string
---@param url string
---@param bytedata string
---@param isTimelineCb integer
function tavelo.NUVA.SendWXWebpage(title, desc, url, bytedata, isTimelineCb) end

---Shares a text or picture to QQ friends
---@param title string
---@param summary string
---@param targetUrl string
---@param isText boolean
---@param bytedata string
---@param bPokerRecordShare boolean
function tavelo.NUVA.SendBitmapAndWordsToFriends(title, summary, targetUrl, isText, bytedata, bPokerRecordShare) end

---Shares a text or picture to Qzone
---@param title string
---@param summary string
---@param targetUrl string
---@param isText boolean
---@param bytedata string
function tavelo.NUVA.SendBitmapAndWordsToQzone(title, summary, targetUrl, isText, bytedata) end

---Shares a link to Facebook
---@param contentURL string
---@param contentTitle string
---@param contentDescription string
function tavelo.NUVA.ShareTextToFacebook(contentURL, contentTitle, contentDescription) end

---Shares a picture's bytes to Facebook
---@param bytedata string
function tavelo.NUVA.SharePicToFacebook(bytedata) end

---Saves a picture file to the gallery; callback(code, message) gets the outcome
---@param filePath string
---@param callback fun(code: integer, message: string)
function tavelo.NUVA.SavePictureToAlbum(filePath, callback) end

---Shares a text through the system (it goes to the clipboard too); callback(code, message)
---@param text string
---@param callback fun(code: integer, message: string)
function tavelo.NUVA.ShareTextToOther(text, callback) end

---Shares a picture file through the system; callback(code, message)
---@param filePath string
---@param callback fun(code: integer, message: string)
function tavelo.NUVA.SharePictureToOther(filePath, callback) end

---Installs an app package file; callback(code, message)
---@param filePath string
---@param callback fun(code: integer, message: string)
function tavelo.NUVA.Install(filePath, callback) end

---A new request id
---@return integer
function tavelo.NUVA.getNextId() end

---The JSON text of an outcome
---@param code integer
---@param message string
---@param requestId integer
---@return string
function tavelo.NUVA.CreateEidtorSuccessResult(code, message, requestId) end

---Receives the outcome of a gallery save
---@param result string
function tavelo.NUVA.OnSaveResult(result) end

---Receives the outcome of a system share
---@param result string
function tavelo.NUVA.OnShareResult(result) end

---Receives the outcome of an install
---@param result string
function tavelo.NUVA.OnIntallResult(result) end

---The push identity that NUVAInitialize makes
---@class tavelo.NUVA.PushObject
tavelo.NUVA.PushObject = {}

---Records the user's id; registers with the push service once both are known
---@param uid string
function tavelo.NUVA.PushObject.ReciveUid(uid) end

---Records the device's push client id
---@param clientId string
function tavelo.NUVA.PushObject.RecuveClientId(clientId) end

---The in-process SDK
---@class tavelo.TolvarLibary
tavelo.TolvarLibary = {}

---Serves a request envelope in the app; its answer reaches the facade's slot
---@param data string
---@return string
function tavelo.TolvarLibary.NUVAPlatformRequest(data) end

---The account platform's status codes, as decimal texts: compare a reply's "rs" with them as text
---@class tavelo.SDKConstValue
---@field platformName string (read-only) The SDK's platform name
---@field domain string The domain suffix of the request kit's address
---@field z_rs string (read-only) "rs": the key under which a reply carries its status code
---@field z_succ string (read-only) "20001": success
---@field z_conferred_login string (read-only) "-99999": conferred login
---@field z_register_over_count string (read-only) "-99998": too many registrations
---@field z_mobile_use_error string (read-only) "-40001": the mobile number cannot be used
---@field z_message_close string (read-only) "-40002": messaging is closed
---@field z_register_faild string (read-only) "-40006": the registration failed
---@field z_login_info_faild string (read-only) "-40007": the login information failed
---@field z_login_with_no_persion string (read-only) "-40008": login: no such user
---@field z_login_with_error_pwd string (read-only) "-40009": login: wrong password
---@field z_bind_by_other string (read-only) "-40010": already bound by another account
---@field z_bind_faild string (read-only) "-40011": the binding failed
---@field z_visitor_create_faild string (read-only) "-40012": the visitor account could not be made
---@field z_visitor_login_faild string (read-only) "-40013": the visitor login failed
---@field z_visitor_bind_by_other string (read-only) "-40014": the visitor is already bound by another account
---@field z_vaild_open_ui string (read-only) "-40031": verification: open the code entry
---@field z_vaild_come_again string (read-only) "-40032": verification: ask again later
---@field z_vaild_succ string (read-only) "-40033": verification succeeded
---@field z_vaild_faild string (read-only) "-40034": verification failed
---@field z_vaild_faild_over string (read-only) "-40035": verification failed too often
---@field z_weihu string (read-only) "-10086": the server is under maintenance
---@field z_error_over string (read-only) "-40099": too many errors
tavelo.SDKConstValue = {}

---A code and a message, a record for the game logic
---@class tavelo.ResultInfo
tavelo.ResultInfo = {}

---A record { code, message }
---@param code integer
---@param message string
---@return { code: integer, message: string }
function tavelo.ResultInfo.New(code, message) end

---The request kit's reversible text cipher; byte arrays are Lua strings
---@class tavelo.Algorithm
tavelo.Algorithm = {}

---The cipher text of a text; nil for the empty text
---@param data string
---@return string?
function tavelo.Algorithm.Encrypt(data) end

---The text of a cipher text; an error for one that is not Base64 or empty
---@param data string
---@return string
function tavelo.Algorithm.Decrypt(data) end

---The bytes through the key stream (its own inverse); nil for none
---@param bytes string
---@return string?
function tavelo.Algorithm.CrpyToData(bytes) end

---The bytes interleaved front and back; nil for none
---@param bytes string
---@return string?
function tavelo.Algorithm.Mix(bytes) end

---Undoes Mix; nil for none
---@param bytes string
---@return string?
function tavelo.Algorithm.ReverseMix(bytes) end

---The domain manager: the domain in use, the service addresses composed on it (a change of domain shows at once; {0}, {1}, ... are left for the game logic to fill), the gateways and the domain settings
---@class tavelo.DomainNameMgr
---@field GetDomainName string (read-only) The domain in use
---@field CheckVersionUrl string (read-only) The version check's address
---@field CheckLimitUrl string (read-only) The limited-mode check's address
---@field UrlGMNotice string (read-only) The notice address; {0} channel, {1} version
---@field UrlNoticeConfig string (read-only) The notice configuration address; {0} channel, {1} version, {2} language
---@field UrlFeedback string (read-only) The feedback address
---@field UrlNoticeList string (read-only) The notice list page; {0} folder, {1} page
---@field AssetURL string (read-only) The content folder of the content version
---@field AssetURL2 string (read-only) The second content source's folder
---@field GetMaskWordUrl string (read-only) The word-filter list
---@field GetMaskWordTestUrl string (read-only) The test word-filter list
---@field UrlPokerRecord string (read-only) The hand records' sign-in; {0} to {2}
---@field UrlTestPokerRecord string (read-only) The test hand records' sign-in; {0} to {2}
---@field UrlPokerRecordOpen string (read-only) A hand record page; {0} to {4}
---@field UrlTestPokerRecordOpen string (read-only) A hand record page (as UrlPokerRecordOpen); {0} to {4}
---@field UrlHandsPokerRecordOpen string (read-only) A hand's replay page; {0} to {7}
---@field UrlTestHandsPokerRecordOpen string (read-only) A hand's replay page (as UrlHandsPokerRecordOpen); {0} to {7}
---@field UrlPokerHandMap string (read-only) A hand-type chart; {0} to {8}
---@field UrlTestPokerHandMap string (read-only) A test hand-type chart; {0} to {8}
---@field UrlPokerRecordCollect string (read-only) The hand records' API
---@field UrlTestPokerRecordCollect string (read-only) The hand records' API (as UrlPokerRecordCollect)
---@field UrlDownLoadPortrait string (read-only) The portraits' host
---@field UrlTestDownLoadPortrait string (read-only) The portraits' host (as UrlDownLoadPortrait)
---@field GetShareUrl string (read-only) The official site that shares link to
---@field account string (read-only) The account sender's address
---@field notificationAddress string (read-only) The push server; empty keeps push notifications off
---@field downloadQR string (read-only) The app download QR image
---@field downloadAddresses string[] (read-only) The app's download addresses
---@field lstUrlForU string[] The payment pages: name, address, name, address, ... (at most five pairs)
---@field ClubLandingPage string? The club invitation page; nil until the domain settings come, or once assigned nil
---@field GetGateURl string (read-only) A gateway, picked anew at each read at random among the fast, then the slow, ones of the last probe; "gate." + the domain in use while no probe has sorted any
---@field GetNewGateUrl string (read-only) The next gateway to try after the last one failed, or "" when none is left
---@field iCurPortIdx integer (read-only) The place of the gateway last handed out: fast ones first, then slow; -1 before the first
---@field iCurTyeNum integer (read-only) The attempt counter of GetNewGateUrl, set to 0 by a GetGateURl that finds fast gateways
tavelo.DomainNameMgr = {}

---Probes the gateway "gate." + domain of every listed domain side by side (about a second); GetGateURl then picks among those that answered
function tavelo.DomainNameMgr.SetGateList() end

---Probes a host or address at once (blocking, at most a second) and adds its result to the gateway probe under way, where it counts as one of the listed domains' results
---@param IP string
function tavelo.DomainNameMgr.PingIP(IP) end

---Fetches the version record again and applies its domain settings (the addresses change when it has come)
function tavelo.DomainNameMgr.UpdateDomains() end

---Device services of the phone's native side; the answers that take time come to the handler of the request in a later frame
---@class tavelo.NativeTools
tavelo.NativeTools = {}

---Puts the text on the clipboard
---@param text string
function tavelo.NativeTools.CopyTextToClipboard(text) end

---The clipboard's text (the argument is not used and may be left out)
---@param text string?
---@return string
function tavelo.NativeTools.GetTextFromClipboard(text) end

---The device's language as the phone spells it ("zh", "en")
---@return string
function tavelo.NativeTools.GetLanguageEnv() end

---The device's area as the phone spells it ("CN", "US")
---@return string
function tavelo.NativeTools.GetLocalAreaName() end

---Asks the user for a picture of w by h pixels; cb(path) gets the file
---@param w integer
---@param h integer
---@param cb fun(path: string)
function tavelo.NativeTools.GetPicture(w, h, cb) end

---Starts the battery listener; cb(power, status) gets each report
---@param cb fun(power: integer, status: integer)
function tavelo.NativeTools.OpenPowerListener(cb) end

---Starts the signal listener; cb(type, level) gets each report
---@param cb fun(type: string, level: integer)
function tavelo.NativeTools.OpenSemaphoreListener(cb) end

---Whether the network is IPv6 only: false
---@return boolean
function tavelo.NativeTools.IsIpv6() end

---The address to reach a host by: the host as given
---@param mHost string
---@return string
function tavelo.NativeTools.GetIPV6(mHost) end

---The phone's soft keyboard; a listener is a table whose methods IMEHeight(height), IMEInput(text), IMEDel() and IMEEnter() are called (one it lacks is skipped)
---@class tavelo.IMEPlugin
tavelo.IMEPlugin = {}

---Shows the soft keyboard
function tavelo.IMEPlugin.OpenIME() end

---Hides the soft keyboard
function tavelo.IMEPlugin.CloseIME() end

---Whether the soft keyboard is shown
---@return boolean
function tavelo.IMEPlugin.IsActiveToShow() end

---Adds a listener table (the same table twice is one listener)
---@param view table
function tavelo.IMEPlugin.AddListener(view) end

---Removes a listener table
---@param view table
function tavelo.IMEPlugin.RemoveListener(view) end

---Digests (upper-case hex), the two string ciphers, path, file, colour, number and widget helpers, the silent log family and the on-screen print. CreateUserData is left out: a Lua table { ... } is that list
---@class tavelo.Utility
tavelo.Utility = {}

---The MD5 of the text's bytes
---@param data string
---@return string
function tavelo.Utility.MD5Str(data) end

---The MD5 of the text's bytes (the same as MD5Str)
---@param data string
---@return string
function tavelo.Utility.MD5Str1(data) end

---The MD5 of a file; "" when it does not exist
---@param fileName string
---@return string
function tavelo.Utility.MD5File(fileName) end

---The SHA-1 of a file; "" when it does not exist
---@param fileName string
---@return string
function tavelo.Utility.SHA1File(fileName) end

---The digest of a file by arg ("md5" or "sha1", any case); "" when it does not exist
---@param fileName string
---@param arg string?
---@return string
function tavelo.Utility.HashFile(fileName, arg) end

---The digest's bytes of the bytes by arg ("md5" or "sha1")
---@param bytes string
---@param arg string?
---@return string
function tavelo.Utility.HashData(bytes, arg) end

---The bytes in upper-case hex
---@param buf string
---@return string
function tavelo.Utility.ByteArrayToHexString(buf) end

---The general string cipher of the text (nil and "" stay as they are)
---@param str string?
---@return string?
function tavelo.Utility.Encrypt(str) end

---The text of a general cipher text (nil and "" stay as they are)
---@param str string?
---@return string?
---@overload fun(decryptString: string, key: string): string
function tavelo.Utility.Decrypt(str) end

---The path from the first name on, less a separator and fileName at its end, with "/" separators
---@param path string
---@param name string
---@param fileName string
---@return string
---@overload fun(path: string, filterName: string): string
---@overload fun(path: string): string
function tavelo.Utility.GetRelativePath(path, name, fileName) end

---The file name of the path up to its first "."
---@param path string
---@return string
function tavelo.Utility.GetNameExplictExt(path) end

---The name up to the first ext in it
---@param name string
---@param ext string
---@return string
function tavelo.Utility.GetFileName(name, ext) end

---Whether the folder exists
---@param dir string
---@return boolean
function tavelo.Utility.IsExistsDir(dir) end

---Makes the folder and its parents; false when it exists
---@param dir string
---@return boolean
function tavelo.Utility.CreateSpecDir(dir) end

---Whether the file exists
---@param dir string
---@return boolean
function tavelo.Utility.IsExistsFile(dir) end

---Deletes the file; false when it does not exist
---@param dir string
---@return boolean
function tavelo.Utility.DeleteSpecFile(dir) end

---The file's size in bytes; an error when it does not exist
---@param path string
---@return integer
function tavelo.Utility.GetFileSize(path) end

---The text with every chr1 replaced by chr2 (one character each)
---@param str string
---@param chr1 string
---@param chr2 string
---@return string
function tavelo.Utility.ReSetStrContent(str, chr1, chr2) end

---The colour of an HTML code ("#" optional); opaque white when it is none
---@param html string
---@return { r: number, g: number, b: number, a: number }
function tavelo.Utility.HtmlToColor(html) end

---The opaque colour of components 0 to 255
---@param r integer
---@param g integer
---@param b integer
---@return { r: number, g: number, b: number, a: number }
function tavelo.Utility.RGBToColor(r, g, b) end

---The colour of components 0 to 255
---@param r integer
---@param g integer
---@param b integer
---@param a integer
---@return { r: number, g: number, b: number, a: number }
function tavelo.Utility.RGBAToColor(r, g, b, a) end

---The number of a day of the week (0 Sunday to 6 Saturday)
---@param dw integer
---@return integer
function tavelo.Utility.ConvertDayOfWeek(dw) end

---The value rounded to digits decimal places, halves away from zero, in single precision (2.345 to 2 places is 2.35)
---@param value number
---@param digits integer
---@return number
function tavelo.Utility.Round(value, digits) end

---The width of the bounds of the widgets under the scene object, truncated
---@param trans string
---@return integer
function tavelo.Utility.CalculateWidth(trans) end

---The height of the bounds of the widgets under the scene object, truncated
---@param trans string
---@return integer
function tavelo.Utility.CalculateHeight(trans) end

---Draws a circle of iSection debug lines (none below 3) round origin in the horizontal plane
---@param origin { x: number, y: number, z: number }
---@param radius number
---@param iSection integer
function tavelo.Utility.DrawCycle(origin, radius, iSection) end

---Starts the location service (10 metres of accuracy and of update distance)
function tavelo.Utility.StartLocation() end

---Stops the location service
function tavelo.Utility.StopLocation() end

---Shows the values, joined by ", ", as a line of the on-screen debug panel
---@param ... any
function tavelo.Utility.Print(...) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.Log(message) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.DebugLog(message) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.LogWarning(message) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.DebugLogWarning(message) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.LogError(message) end

---Takes a message and does nothing
---@param message any
function tavelo.Utility.DebugLogError(message) end

---The phone's display metrics, read once; 0 off a phone
---@class tavelo.Utility.DisplayMetricsAndroid
---@field Density number (read-only) The logical density factor
---@field DensityDPI integer (read-only) The dots-per-inch bucket
---@field HeightPixels integer (read-only) The display's height in pixels
---@field WidthPixels integer (read-only) The display's width in pixels
---@field ScaledDensity number (read-only) The density factor for fonts
---@field XDPI number (read-only) Physical pixels per inch across
---@field YDPI number (read-only) Physical pixels per inch down
tavelo.Utility.DisplayMetricsAndroid = {}

---The on-screen debug panel, the most recently created one; Utility.Print writes to it
---@class tavelo.OstrelDebug
---@field Instance string? (read-only) The panel's scene object by name, or nil when there is none
tavelo.OstrelDebug = {}

---Appends a line feed and the text to the panel
---@param msg string
function tavelo.OstrelDebug.Print(msg) end

---Showing and hiding a component's scene object
---@class tavelo.ComponentExtensions
tavelo.ComponentExtensions = {}

---Shows or hides the scene object (given by its name) that carries the component
---@param component string
---@param isActive boolean
function tavelo.ComponentExtensions.SetActive(component, isActive) end

---A date-time: a tick count and that same clock reading in calendar fields. Given to an operation it is its ticks or, without them, its year, month and day (hour, min and sec 0 when left out); a field that disagrees with the others, or a date that no calendar has, is refused
---@class tavelo.DateTime
---@field ticks integer? 100 ns since 0001-01-01 00:00 as the clock reads, 0 to 3155378975999999999
---@field kind string? "Local", "Utc" or "Unspecified" (when left out)
---@field year integer? 1 to 9999
---@field month integer? 1 to 12
---@field day integer? 1 to the month's last day
---@field hour integer? 0 to 23
---@field min integer? 0 to 59
---@field sec integer? 0 to 59
---@field dayOfWeek integer? 0 Sunday to 6 Saturday, as Utility.ConvertDayOfWeek takes it

---The server's clock kept as an offset from the device's, in Unix seconds, and conversions between Unix times, ticks and date-times
---@class tavelo.ServerTime
---@field Current integer (read-only) The server's time now (the device's until the first SyncTime)
---@field LocalCurrent integer (read-only) The device's time now
---@field nLastSyncServerTime integer The server's time at the last SyncTime
---@field fAppTimeAtSync integer The device's time at the last SyncTime
---@field timezone integer The time zone of the last SyncTime
tavelo.ServerTime = {}

---Records the server's time now and its time zone
---@param nServerTime integer
---@param mtimezone integer
function tavelo.ServerTime.SyncTime(nServerTime, mtimezone) end

---The device-local date-time of a Unix second
---@param timeStamp integer
---@return tavelo.DateTime
function tavelo.ServerTime.GetDateTime(timeStamp) end

---The same as GetDateTime
---@param time32 integer
---@return tavelo.DateTime
function tavelo.ServerTime.GetDateTimeByTime32(time32) end

---A tick count in Unix milliseconds
---@param lTime integer
---@return integer
function tavelo.ServerTime.GetNowTick(lTime) end

---The Unix second of a date-time read as a clock at UTC+8
---@param dateTime tavelo.DateTime
---@return integer
function tavelo.ServerTime.FromDateTime(dateTime) end

---The device-local date-time of a Unix millisecond
---@param lTime integer
---@return tavelo.DateTime
function tavelo.ServerTime.ConvertIntDateTime(lTime) end

---The Unix second of a date-time (a local or unspecified one is read as the device's)
---@param dTime tavelo.DateTime
---@return integer
function tavelo.ServerTime.GetServerTime(dTime) end

---Whether two Unix seconds fall on the same UTC day
---@param nTime1 integer
---@param nTime2 integer
---@return boolean
function tavelo.ServerTime.IsSameDay(nTime1, nTime2) end

---The app-wide values, from their defaults at start
---@class tavelo.Values
---@field height integer (read-only) The reference screen height
---@field width integer (read-only) The reference screen width
---@field serFileHeadInfo string The marker of the manifest's header line
---@field BundleVersion string The content version
---@field BundleVersionCode integer The app's build number
---@field apkUrl string The app package of a forced update
---@field isLimit boolean The limited (review) mode
---@field isOpenServiceSystem boolean Whether the customer service is open
---@field strServiceSystem string The customer service's host
---@field isTestInLimit boolean A switch of the game's
---@field isOpenLanguage boolean Whether languages can be chosen
---@field review_sid string The limited-mode server id
---@field review_sip string The limited-mode server address
---@field review_sport string The limited-mode server port
---@field AssetURL_OS string The platform folder of the content
---@field userId string The account name (a mobile number)
---@field userPassword string The password as typed
---@field password string The same as userPassword
---@field uid string The user's id
---@field token string The login token
---@field areaCode string The telephone country code, without "+"
---@field PlatformName string (read-only) The channel name
---@field BundleCode integer (read-only) The last dot-separated piece of BundleVersion as a number, else 0
tavelo.Values = {}

---The service ports of the production servers
---@class tavelo.enServerPort
---@field NUVA integer (read-only) A production service's port
---@field NUVA_PAY integer (read-only) A production service's port
---@field NUVA_CARD integer (read-only) A production service's port
---@field HH integer (read-only) A production service's port
---@field HH_SHARE integer (read-only) A production service's port
---@field GM integer (read-only) A production service's port
---@field AS integer (read-only) A production service's port
---@field BOSS integer (read-only) A production service's port
---@field GAME integer (read-only) A production service's port
tavelo.enServerPort = {}

---The service ports of the test servers
---@class tavelo.enTestServerPort
---@field NUVA_TEST integer (read-only) A test service's port
---@field NUVA_PAY_TEST integer (read-only) A test service's port
---@field NUVA_CARD_TEST integer (read-only) A test service's port
---@field HH_TEST integer (read-only) A test service's port
---@field HH_SHARE_TEST integer (read-only) A test service's port
---@field GM_TEST integer (read-only) A test service's port
---@field AS_TEST integer (read-only) A test service's port
---@field BOSS_TEST integer (read-only) A test service's port
---@field GAME_TEST integer (read-only) A test service's port
tavelo.enTestServerPort = {}

---The service ports of the debug servers
---@class tavelo.enDebugServerPort
---@field NUVA_DEBUG integer (read-only) A debug service's port
---@field NUVA_PAY_DEBUG integer (read-only) A debug service's port
---@field NUVA_CARD_DEBUG integer (read-only) A debug service's port
---@field HH_DEBUG integer (read-only) A debug service's port
---@field HH_SHARE_DEBUG integer (read-only) A debug service's port
---@field GM_DEBUG integer (read-only) A debug service's port
---@field AS_DEBUG integer (read-only) A debug service's port
---@field BOSS_DEBUG integer (read-only) A debug service's port
---@field GAME_DEBUG integer (read-only) A debug service's port
tavelo.enDebugServerPort = {}

---The service ports of the pre-release servers
---@class tavelo.enPreServerPort
---@field NUVA_PRE integer (read-only) A pre-release service's port
---@field NUVA_PAY_PRE integer (read-only) A pre-release service's port
---@field NUVA_CARD_PRE integer (read-only) A pre-release service's port
---@field HH_PRE integer (read-only) A pre-release service's port
---@field HH_SHARE_PRE integer (read-only) A pre-release service's port
---@field GM_PRE integer (read-only) A pre-release service's port
---@field AS_PRE integer (read-only) A pre-release service's port
---@field BOSS_PRE integer (read-only) A pre-release service's port
---@field GAME_PRE integer (read-only) A pre-release service's port
tavelo.enPreServerPort = {}

---The named references that a scene object's collector holds to other scene objects; the collector and the objects are given by their scene objects' names
---@class tavelo.ReferenceCollector
tavelo.ReferenceCollector = {}

---The object under the key, or nil
---@param holder string
---@param key string
---@return string?
function tavelo.ReferenceCollector.GetSceneObject(holder, key) end

---The object under the key when it carries a component of the type (NUVA, DomainNameMgr, NativeTools, IMEPlugin, ReferenceCollector, OstrelDebug), or nil
---@param holder string
---@param key string
---@param type string
---@return string?
function tavelo.ReferenceCollector.GetComponent(holder, key, type) end

---Whether the collector's table, as last built, holds the key
---@param holder string
---@param key string
---@return boolean
function tavelo.ReferenceCollector.HasKey(holder, key) end

---The number of keys of the table as last built
---@param holder string
---@return integer
function tavelo.ReferenceCollector.Count(holder) end

---Sorts the authored entries by key
---@param holder string
function tavelo.ReferenceCollector.SortObjects(holder) end

---The collector's own transform: its scene object, by name
---@param holder string
---@return string
function tavelo.ReferenceCollector.CachedTransform(holder) end

---The collector's own scene object, by name
---@param holder string
---@return string
function tavelo.ReferenceCollector.CachedSceneObject(holder) end

---The app's settings store, kept across runs (the one the launcher and `tavelo settings` use)
---@class tavelo.Settings
tavelo.Settings = {}

---The key's integer, or the default (0) when it holds none
---@param key string
---@param default integer?
---@return integer
function tavelo.Settings.GetInt(key, default) end

---The key's text, or the default ("") when it holds none
---@param key string
---@param default string?
---@return string
function tavelo.Settings.GetString(key, default) end

---Stores an integer under the key
---@param key string
---@param value integer
function tavelo.Settings.SetInt(key, value) end

---Stores a text under the key
---@param key string
---@param value string
function tavelo.Settings.SetString(key, value) end

---Whether the key holds a value
---@param key string
---@return boolean
function tavelo.Settings.HasKey(key) end

---Removes the key and its value
---@param key string
function tavelo.Settings.DeleteKey(key) end

---The launcher that started the game logic
---@class tavelo.Launcher
tavelo.Launcher = {}

---Says that the game started well: a new release on trial is kept, and the last good one that was kept for it goes. Call it once the game is usable (after the login screen shows, say); without it the release is confirmed once the game has run content.trial_seconds
function tavelo.Launcher.ConfirmRelease() end

return tavelo
